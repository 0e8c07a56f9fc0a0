#include "core/BuiltInIntegrations.h"

namespace Qel {

// Replaced by the list of integrations/BuiltInIntegrations.cpp wherever that is linked.
[[gnu::weak]] QList<std::shared_ptr<QelIntegration>> BuiltInIntegrations()
{
    return {};
}

} // namespace Qel

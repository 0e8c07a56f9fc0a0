#include "core/BuiltInIntegrations.h"

#include "integrations/sugarcrm/SugarCRMIntegration.h"

namespace Qel {

QList<std::shared_ptr<QelIntegration>> BuiltInIntegrations()
{
    // The fixed order: OS X Contacts, Salesforce, Busylight, Lync, SugarCRM, Xing.
    // Each type takes its place here as it becomes available.
    return {
        std::make_shared<SugarCRMIntegration>(),
    };
}

} // namespace Qel

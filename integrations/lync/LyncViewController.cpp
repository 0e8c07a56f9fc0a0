#include "integrations/lync/LyncViewController.h"

#include "integrations/lync/LyncIntegration.h"

#include "core/SettingsKeys.h"

namespace Qel {

LyncViewController::LyncViewController(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(LyncIntegration::Record(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Caption> LyncViewController::Captions() const
{
    return {{QStringLiteral("BtnAllowStateUpdate"), QStringLiteral("Show my phone status in Lync")},
            {QStringLiteral("BtnAllowTextUpdate"), QStringLiteral("Show my status text in Lync")},
            {QStringLiteral("BtnSetBusyInCall"), QStringLiteral("Busy in Lync during calls")}};
}

} // namespace Qel

/*
 * Supplies the English captions for the three check boxes, leaving loading and saving to the base
 * class.
 */
#include "integrations/lync/LyncViewController.h"

#include "core/SettingsKeys.h"

namespace Qel {

LyncViewController::LyncViewController(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Caption> LyncViewController::Captions() const
{
    // Each pair starts with a control name, which must match the name given in
    // LyncIntegration::Record().
    return {{QStringLiteral("BtnAllowStateUpdate"), QStringLiteral("Show my phone status in Lync")},
            {QStringLiteral("BtnAllowTextUpdate"), QStringLiteral("Show my status text in Lync")},
            {QStringLiteral("BtnSetBusyInCall"), QStringLiteral("Busy in Lync during calls")}};
}

} // namespace Qel

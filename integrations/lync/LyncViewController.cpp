#include "integrations/lync/LyncViewController.h"

#include "core/SettingsKeys.h"

namespace Qel {

LyncViewController::LyncViewController(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(QStringLiteral("LyncViewController"), LibraryBundle(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Field> LyncViewController::Fields() const
{
    return {{QStringLiteral("BtnAllowStateUpdate"), Keys::QelIntegrationStateUpdate},
            {QStringLiteral("BtnAllowTextUpdate"), Keys::QelIntegrationTextUpdate},
            {QStringLiteral("BtnSetBusyInCall"), Keys::QelIntegrationBusyInCall}};
}

QVariantMap LyncViewController::FixedValues() const
{
    return {{Keys::QelIntegrationName, QStringLiteral("Lync")}};
}

QList<QelIntegrationViewController::Caption> LyncViewController::Captions() const
{
    return {{QStringLiteral("BtnAllowStateUpdate"), QStringLiteral("Show my phone status in Lync")},
            {QStringLiteral("BtnAllowTextUpdate"), QStringLiteral("Show my status text in Lync")},
            {QStringLiteral("BtnSetBusyInCall"), QStringLiteral("Busy in Lync during calls")}};
}

} // namespace Qel

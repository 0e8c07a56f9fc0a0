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

} // namespace Qel

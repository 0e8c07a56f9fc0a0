#include "integrations/addressbook/OSXAddressBookViewViewController.h"

#include "core/SettingsKeys.h"
#include "integrations/addressbook/OSXAddressBookIntegration.h"

namespace Qel {

OSXAddressBookViewViewController::OSXAddressBookViewViewController(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(QStringLiteral("OSXAddressBookViewViewController"), LibraryBundle(), uuid,
                                   initialLoad)
{
}

QString OSXAddressBookViewViewController::DisplayName() const
{
    return OSXAddressBookIntegration::GetIntegrationName();
}

QVariantMap OSXAddressBookViewViewController::FixedValues() const
{
    return {{Keys::QelIntegrationName, OSXAddressBookIntegration::GetIntegrationName()}};
}

} // namespace Qel

#include "integrations/addressbook/OSXAddressBookViewViewController.h"

#include "core/SettingsKeys.h"
#include "integrations/addressbook/OSXAddressBookIntegration.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/Services.h"

#include <QLineEdit>

namespace Qel {

OSXAddressBookViewViewController::OSXAddressBookViewViewController(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(OSXAddressBookIntegration::Record(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Caption> OSXAddressBookViewViewController::Captions() const
{
    return {{QStringLiteral("FolderLbl"), QStringLiteral("Folder")}};
}

void OSXAddressBookViewViewController::LayoutLoaded()
{
    if (auto *folder = control<QLineEdit>(QStringLiteral("FolderBox"))) {
        const auto services = Services::current();
        folder->setText(services && services->addressBook ? services->addressBook->directory() : QString());
    }
}

} // namespace Qel

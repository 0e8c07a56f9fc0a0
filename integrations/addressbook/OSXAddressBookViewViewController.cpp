#include "integrations/addressbook/OSXAddressBookViewViewController.h"

#include "core/SettingsKeys.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/Services.h"

#include <QLabel>

namespace Qel {

namespace {

// The folder's room in the window, in pixels: a path of fifty to seventy characters.
constexpr int kFolderWidth = 440;

} // namespace

OSXAddressBookViewViewController::OSXAddressBookViewViewController(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Caption> OSXAddressBookViewViewController::Captions() const
{
    return {{QStringLiteral("FolderLbl"), QStringLiteral("Folder")}};
}

void OSXAddressBookViewViewController::LayoutLoaded()
{
    if (auto *folder = control<QLabel>(QStringLiteral("FolderBox"))) {
        // Shown, not edited: whole where it fits, else with its middle left out, and
        // whole as the tooltip.
        const auto services = Services::current();
        const QString directory = services && services->addressBook ? services->addressBook->directory() : QString();
        folder->setText(folder->fontMetrics().elidedText(directory, Qt::ElideMiddle, kFolderWidth));
        folder->setToolTip(directory);
    }
}

} // namespace Qel

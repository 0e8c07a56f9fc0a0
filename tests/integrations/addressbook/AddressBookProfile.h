#pragma once

// A fresh profile whose address book is a vCard folder inside its own temporary
// folder, installed as the current Services for as long as it lives.

#include "platform/addressbook/AddressBook.h"
#include "tests/support/TestServices.h"

#include <QDir>
#include <QFile>

namespace QelTest {

class AddressBookProfile : public TestServices
{
public:
    AddressBookProfile()
    {
        services->config.addressBookDirectory = folder();
        services->addressBook = std::make_shared<Qel::AddressBook>(folder());
    }

    QString folder() const { return dir.filePath(QStringLiteral("addressbook")); }

    // Writes (or replaces) a file of the folder, creating the folder.
    bool write(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(folder());
        QFile file(folder() + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    void enable(const QString &guid, bool enabled = true) const
    {
        services->preferences->setValue(guid, QVariantMap{{"QelIntegrationEnabled", enabled}});
    }
};

} // namespace QelTest

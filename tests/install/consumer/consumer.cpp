// A host of the installed library: lists its types from the modules' metadata, looks a
// caller up in an address book folder (a number is a look-up's search term), and has a module made on demand.
#include "core/Contact.h"
#include "core/QelIntegrationsHandler.h"
#include "platform/InstallationConfig.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/Services.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdio>

int main(int argc, char **argv)
{
    // Qt's constructor takes argc by reference and removes the options it recognises, so the count
    // is checked after it: one argument must remain, the address book folder.
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    // Holds the preferences and the cache, and is deleted with all its contents when main returns.
    QTemporaryDir profile;
    Qel::InstallationConfig config;
    config.addressBookDirectory = QString::fromLocal8Bit(argv[1]);
    config.cacheDirectory = profile.filePath(QStringLiteral("cache"));
    config.numbersRegion = QStringLiteral("DE");
    // Set before the handler is first asked for, so the work below runs against this configuration
    // and a credential store kept in memory.
    Qel::Services::setCurrent(Qel::Services::make(profile.filePath(QStringLiteral("preferences.json")), config,
                                                  std::make_shared<Qel::MemoryCredentialStore>()));
    auto *handler = Qel::QelIntegrationsHandler::SharedIntegrationsHandler();
    std::printf("types: %s\n", qPrintable(handler->GetIntegrationNames().join(QStringLiteral(", "))));

    // The entry's ID, the preference key and the last argument of the search are the same "book";
    // without the enabled flag under that key the search returns no list at all.
    const QVariantMap entry{{QStringLiteral("QelIntegrationName"), QStringLiteral("OS X Contacts")},
                            {QStringLiteral("QelIntegrationID"), QStringLiteral("book")}};
    Qel::Services::current()->preferences->setValue(QStringLiteral("book"),
                                                    QVariantMap{{QStringLiteral("QelIntegrationEnabled"), true}});
    const auto book = handler->GetSingleIntegration(QStringLiteral("OS X Contacts"));
    // With DE as the region, 030 1234567 can also match a card that stores +49 30 1234567.
    const auto found = book ? book->GetContactsBySearchTerm(QStringLiteral("030 1234567"), entry, QStringLiteral("book"))
                            : std::nullopt;
    std::printf("found: %s\n", found && !found->isEmpty() ? qPrintable(found->first().ContactStr()) : "nothing");
    const auto xing = handler->GetSingleIntegration(QStringLiteral("Xing"));
    std::printf("module: %s\n", xing ? qPrintable(xing->TypeIntegrationName()) : "not loaded");
    // Finishes the address book's writing before the process ends; a host may have no address
    // book, hence the check.
    if (const auto services = Qel::Services::current(); services->addressBook)
        services->addressBook->finishWriting();
    // The status is zero whatever was found or loaded; the printed lines carry the outcome.
    return 0;
}

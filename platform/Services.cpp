#include "platform/Services.h"

#include "platform/OsaScriptRunner.h"
#include "platform/SecretServiceCredentialStore.h"
#include "platform/UdevHidManager.h"
#include "platform/UrlOpener.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace Qel {

namespace {

QMutex &servicesMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<Services> &currentServices()
{
    static std::shared_ptr<Services> services;
    return services;
}

void showAlert(const QString &title, const QString &message)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!qobject_cast<QApplication *>(app))
        return; // no widgets in this process: nowhere to show it
    QMetaObject::invokeMethod(
        app,
        [title, message] {
            QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok);
            box.exec();
        },
        Qt::QueuedConnection);
}

} // namespace

std::shared_ptr<Services> Services::make(const QString &preferencesFile, InstallationConfig config,
                                        std::shared_ptr<CredentialStore> credentials)
{
    auto services = std::make_shared<Services>();
    services->preferences = std::make_shared<PreferencesStore>(preferencesFile);
    services->credentials =
        credentials ? std::move(credentials) : std::make_shared<SecretServiceCredentialStore>();
    services->addressBook = std::make_shared<AddressBook>(config.addressBookDirectory, config.cacheDirectory);
    services->addressBook->setMaxFileBytes(config.addressBookMaxFileBytes);
    services->config = std::move(config);
    services->scripts = std::make_shared<OsaScriptRunner>();
    services->hid = std::make_shared<UdevHidManager>();
    services->alert = showAlert;
    services->openUrl = [](const QUrl &url) { return UrlOpener::Open(url).opened; };
    return services;
}

std::shared_ptr<Services> Services::makeDefault()
{
    return make(PreferencesStore::defaultFilePath(),
                InstallationConfig::load(InstallationConfig::defaultFilePaths()));
}

std::shared_ptr<Services> Services::current()
{
    QMutexLocker lock(&servicesMutex());
    if (!currentServices())
        currentServices() = makeDefault();
    return currentServices();
}

void Services::setCurrent(std::shared_ptr<Services> services)
{
    QMutexLocker lock(&servicesMutex());
    currentServices() = std::move(services);
}

} // namespace Qel

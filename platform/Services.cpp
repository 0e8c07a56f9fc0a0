/*
 * Builds the set of objects the library works with and keeps one current set for the process, made
 * from the defaults on the first ask. make() wires preferences, address book, alert and URL opener
 * at once, while credentials, HID manager and script runner wait in a shared lazy part until asked
 * for or set. That part has one lock for those three and another for the numbers region. The
 * address book reads either a folder or a feed made by a module, as the configuration says.
 */
#include "platform/Services.h"

#include "platform/DesktopModule.h"
#include "platform/ModuleLoader.h"
#include "platform/SystemLog.h"
#include "platform/UrlOpener.h"

#include <QCoreApplication>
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
    // Tested by class name, so this code needs no link to the widgets library.
    if (!app || !app->inherits("QApplication"))
        return; // no widgets in this process: nowhere to show it
    if (auto *desktop = qobject_cast<DesktopModule *>(ModuleLoader::Shared().moduleProviding(QStringLiteral("desktop"))))
        desktop->ShowAlert(title, message);
}

} // namespace

std::shared_ptr<Services> Services::make(const QString &preferencesFile, InstallationConfig config,
                                        std::shared_ptr<CredentialStore> credentials)
{
    auto services = std::make_shared<Services>();
    services->preferences = std::make_shared<PreferencesStore>(preferencesFile);
    // With no store given the slot stays unset, and the first ask for credentials looks for a
    // module.
    if (credentials)
        services->setCredentials(std::move(credentials));
    services->addressBook = std::make_shared<AddressBook>(QString(), config.cacheDirectory);
    services->addressBook->setMaxFileBytes(config.addressBookMaxFileBytes);
    ConfigureAddressBook(*services->addressBook, AddressBookSourceOf(config));
    // Moved only after the address book lines above have read it.
    services->config = std::move(config);
    services->alert = showAlert;
    services->openUrl = [](const QUrl &url) { return UrlOpener::Open(url).opened; };
    return services;
}

std::shared_ptr<CredentialStore> Services::credentials() const
{
    return credentialsOf(*m_lazy);
}

// Asks for the credentials module once. The flag is set before the attempt, so a failure is
// remembered as null and neither retried nor logged again; only setCredentials() changes the
// answer afterwards. The lock is held throughout, so a second thread waits for the first one's
// result.
std::shared_ptr<CredentialStore> Services::credentialsOf(Lazy &lazy)
{
    std::lock_guard lock(lazy.lock);
    if (!lazy.credentialsSet) {
        lazy.credentialsSet = true;
        if (auto *module = qobject_cast<CredentialStoreModule *>(
                ModuleLoader::Shared().moduleProviding(QStringLiteral("credentials"))))
            lazy.credentials = module->MakeCredentialStore();
        else if (ModuleLoader::Shared().metadataProviding(QStringLiteral("credentials")).isEmpty())
            SystemLog::Write(QStringLiteral("QelIntegration: no credential store module was found in %@; no secret can "
                                            "be read or kept"),
                             {ModuleLoader::Shared().directory()});
    }
    return lazy.credentials;
}

// Picks the source by its trimmed, lower-cased name: " Evolution " selects the feed, while an
// empty or unknown name leaves the folder.
Services::AddressBookSource Services::AddressBookSourceOf(const InstallationConfig &config)
{
    AddressBookSource source;
    source.directory = config.addressBookDirectory;
    const QString named = config.Text(QStringLiteral("addressbook"), QStringLiteral("source")).trimmed().toLower();
    source.evolution = named == QLatin1String("evolution");
    if (!named.isEmpty() && !source.evolution && named != QLatin1String("folder")) {
        SystemLog::Write(QStringLiteral("QelIntegration: the installation configuration's [addressbook] source is %@, "
                                        "which is neither \"folder\" nor \"evolution\"; the folder is read"),
                         {named});
    }
    if (source.evolution) {
        for (const QString &part : config.Text(QStringLiteral("addressbook"), QStringLiteral("books")).split(QLatin1Char(','))) {
            // Blank and repeated names are dropped and the order is kept: "a, b,,a" gives a and b.
            if (const QString uid = part.trimmed(); !uid.isEmpty() && !source.books.contains(uid))
                source.books.append(uid);
        }
        source.timeout = std::chrono::seconds(config.Positive(QStringLiteral("addressbook"), QStringLiteral("timeoutSeconds"), 10));
    }
    return source;
}

QString Services::AddressBookSource::label() const
{
    if (!evolution)
        return directory;
    return books.isEmpty() ? QStringLiteral("evolution-data-server")
                           : QStringLiteral("evolution-data-server (%1)").arg(books.join(QLatin1String(", ")));
}

void Services::ConfigureAddressBook(AddressBook &book, const AddressBookSource &source)
{
    if (!source.evolution) {
        book.setDirectory(source.directory);
        return;
    }
    // The lambda holds its own copies of the books and the timeout, so it does not depend on
    // `source` living on.
    book.setFeed(source.label(), [books = source.books, timeout = source.timeout](QString &why) -> std::shared_ptr<AddressBookFeed> {
        ModuleLoader &modules = ModuleLoader::Shared();
        const QString service = QStringLiteral("evolution-addressbook");
        if (auto *module = qobject_cast<AddressBookFeedModule *>(modules.moduleProviding(service)))
            return module->MakeAddressBookFeed(books, timeout);
        // Metadata without a usable module means one was found but did not load, which gets its
        // own reason.
        why = modules.metadataProviding(service).isEmpty()
            ? QStringLiteral("no module reading evolution-data-server was found in %1").arg(modules.directory())
            : QStringLiteral("the module reading evolution-data-server cannot be loaded (is libebook installed?)");
        return nullptr;
    });
}

QString Services::numbersRegion() const
{
    std::lock_guard lock(m_lazy->regionLock);
    // A region set to an empty text still wins over the configured one; only an unset one falls
    // back.
    return m_lazy->numbersRegion.value_or(config.numbersRegion);
}

void Services::setNumbersRegion(const QString &region)
{
    std::lock_guard lock(m_lazy->regionLock);
    m_lazy->numbersRegion = region;
}

void Services::setCredentials(std::shared_ptr<CredentialStore> store)
{
    std::lock_guard lock(m_lazy->lock);
    // Set even for a null store, which then means no credentials rather than a module lookup.
    m_lazy->credentialsSet = true;
    m_lazy->credentials = std::move(store);
}

std::function<std::shared_ptr<CredentialStore>()> Services::credentialSource() const
{
    // Holds the shared part only, so a source outliving this object still works.
    return [lazy = m_lazy] { return credentialsOf(*lazy); };
}

namespace {

// The object in `slot`, made by `makeDefault` on the first ask when none was set.
template<class T>
std::shared_ptr<T> madeOnFirstAsk(std::mutex &lock, std::shared_ptr<T> &slot,
                                  const std::function<std::shared_ptr<T>()> &makeDefault)
{
    // `makeDefault` runs with the lock held, so threads asking together share one object. It must
    // not ask the same Services for credentials, HID or scripts, since the mutex is not recursive.
    // A null result is not remembered: the next ask tries again.
    std::lock_guard guard(lock);
    if (!slot && makeDefault)
        slot = makeDefault();
    return slot;
}

} // namespace

std::shared_ptr<HidManager> Services::hid(const std::function<std::shared_ptr<HidManager>()> &makeDefault) const
{
    return madeOnFirstAsk(m_lazy->lock, m_lazy->hid, makeDefault);
}

void Services::setHid(std::shared_ptr<HidManager> hid)
{
    std::lock_guard lock(m_lazy->lock);
    m_lazy->hid = std::move(hid);
}

std::shared_ptr<ScriptRunner> Services::scripts(const std::function<std::shared_ptr<ScriptRunner>()> &makeDefault) const
{
    return madeOnFirstAsk(m_lazy->lock, m_lazy->scripts, makeDefault);
}

void Services::setScripts(std::shared_ptr<ScriptRunner> scripts)
{
    std::lock_guard lock(m_lazy->lock);
    m_lazy->scripts = std::move(scripts);
}

std::shared_ptr<Services> Services::makeDefault()
{
    return make(PreferencesStore::defaultFilePath(),
                InstallationConfig::load(InstallationConfig::defaultFilePaths()));
}

std::shared_ptr<Services> Services::current()
{
    QMutexLocker lock(&servicesMutex());
    // Made under the mutex, so concurrent first callers get the same set. Nothing reached from
    // makeDefault() may call current(), which would deadlock.
    if (!currentServices())
        currentServices() = makeDefault();
    return currentServices();
}

void Services::setCurrent(std::shared_ptr<Services> services)
{
    QMutexLocker lock(&servicesMutex());
    // Callers holding the old set keep it alive; a null here makes the next current() build the
    // defaults again.
    currentServices() = std::move(services);
}

} // namespace Qel

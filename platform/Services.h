#pragma once

#include "platform/addressbook/AddressBook.h"
#include "platform/CredentialStore.h"
#include "platform/HidManager.h"
#include "platform/InstallationConfig.h"
#include "platform/PreferencesStore.h"
#include "platform/ScriptRunner.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>

namespace Qel {

// Everything through which the library reaches the operating system. The process has
// one current instance, made of the real implementations on first use; a test or a
// host with its own profile installs another with setCurrent() before it creates the
// handler or an integration, which take the current one when they are made.
class Services
{
public:
    // Shows a modal message to the user. The default posts a QMessageBox to the main
    // thread and returns at once; tests and the command-line host replace it.
    using AlertHook = std::function<void(const QString &title, const QString &message)>;

    // Opens a URL with the user's default handler and says whether anything opened it.
    // The default is UrlOpener; tests and hosts replace it to see or choose what opens.
    using OpenUrlHook = std::function<bool(const QUrl &url)>;

    // Hears that an operation of instance `instance` for request `request` failed, and
    // why, in one readable line without secrets. Called on the thread of the
    // operation (the handler's queue, mostly); hosts set it to show the failure.
    using FailureHook = std::function<void(const QString &instance, const QString &request, const QString &reason)>;

    std::shared_ptr<PreferencesStore> preferences;
    // The vCard folder of config.addressBookDirectory, or GNOME's address books
    // ([addressbook] source=evolution).
    std::shared_ptr<AddressBook> addressBook;
    InstallationConfig config;
    // The default shows the message where the process runs Qt Widgets (the desktop
    // module is loaded the first time), and nowhere else.
    AlertHook alert;
    OpenUrlHook openUrl;
    FailureHook failed;

    // The credential store: the one set, else the Secret Service (its module is loaded
    // the first time something asks); null when no module provides one.
    std::shared_ptr<CredentialStore> credentials() const;
    void setCredentials(std::shared_ptr<CredentialStore> store);
    // What reads the credential store when asked, for objects that keep it.
    std::function<std::shared_ptr<CredentialStore>()> credentialSource() const;

    // USB HID devices (the Busylight lamp) and the runner of AppleScript texts
    // (osascript): the one set (tests put fakes in), else the one `makeDefault` of the
    // module that needs it makes on the first ask.
    std::shared_ptr<HidManager> hid(const std::function<std::shared_ptr<HidManager>()> &makeDefault) const;
    void setHid(std::shared_ptr<HidManager> hid);
    std::shared_ptr<ScriptRunner> scripts(const std::function<std::shared_ptr<ScriptRunner>()> &makeDefault) const;
    void setScripts(std::shared_ptr<ScriptRunner> scripts);

    // The one call an integration makes when an operation of an instance failed
    // (FailureReport gathers the reason); the system's log lines stay as they are.
    void reportFailure(const QString &instance, const QString &request, const QString &reason) const
    {
        if (failed)
            failed(instance, request, reason);
    }

    // The real implementations with their default locations.
    static std::shared_ptr<Services> makeDefault();
    // Real implementations over a preferences file and configuration of the caller's;
    // the Secret Service unless another credential store is given.
    static std::shared_ptr<Services> make(const QString &preferencesFile, InstallationConfig config,
                                          std::shared_ptr<CredentialStore> credentials = nullptr);

    // The region numbers without a country code are read in: config.numbersRegion,
    // until a host that reads its configuration again sets another. Safe from any thread.
    QString numbersRegion() const;
    void setNumbersRegion(const QString &region);

    // What the address book reads under a configuration: its folder, or
    // ([addressbook] source=evolution) evolution-data-server's enabled books or those
    // [addressbook] books names, each call to it ending by [addressbook] timeoutSeconds.
    struct AddressBookSource
    {
        bool evolution = false;
        QString directory;
        QStringList books;
        std::chrono::milliseconds timeout{10000};
        // The folder, or what names the books in log lines and the index.
        QString label() const;
        bool operator==(const AddressBookSource &) const = default;
    };
    static AddressBookSource AddressBookSourceOf(const InstallationConfig &config);
    // Points `book` at `source` (a host reading its configuration again, too).
    static void ConfigureAddressBook(AddressBook &book, const AddressBookSource &source);

    static std::shared_ptr<Services> current();
    static void setCurrent(std::shared_ptr<Services> services);

private:
    // What is made on first ask, shared by copies of this object.
    struct Lazy
    {
        std::mutex lock;
        bool credentialsSet = false;
        std::shared_ptr<CredentialStore> credentials;
        std::shared_ptr<HidManager> hid;
        std::shared_ptr<ScriptRunner> scripts;
        std::mutex regionLock; // apart: reading the region never waits on a module load
        std::optional<QString> numbersRegion;
    };
    std::shared_ptr<Lazy> m_lazy = std::make_shared<Lazy>();
    static std::shared_ptr<CredentialStore> credentialsOf(Lazy &lazy);
};

} // namespace Qel

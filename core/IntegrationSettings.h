#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace Qel {

class CredentialStore;
class PreferencesStore;
class Services;

// The settings of configured instances: one dictionary per instance GUID in the
// preferences, with the secret keys (those the types' records declare secret) kept in
// the credential store instead and merged back in on reading, so every reader sees one
// dictionary with all keys.
//
// The GUID is opaque: every GUID has a preferences key of its own that no other GUID
// (nor the instance list) shares; the GUIDs hosts make are their own keys, so files
// written by earlier versions read as they are.
//
// Every read and write of an instance is atomic with respect to the others in this
// process, and every change is made against what is stored now, also by another
// process. Safe from any thread.
class IntegrationSettings
{
public:
    enum class WriteStatus {
        Saved,
        // The plain keys were saved, but a secret could not reach the credential store;
        // it is not kept in clear (an older clear copy stays where it was).
        SecretNotSaved,
        // Nothing reached the disk.
        NotSaved,
    };

    // An instance's settings as one read found them, with whether the credential store
    // answered: a secret missing while it did not is not the user's omission.
    struct Reading
    {
        std::optional<QVariantMap> settings;
        bool storeUnreachable = false;

        explicit operator bool() const { return settings.has_value(); }
        const QVariantMap *operator->() const { return &*settings; }
        const QVariantMap &operator*() const { return *settings; }
    };

    IntegrationSettings(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<CredentialStore> credentials);
    explicit IntegrationSettings(const Services &services);

    // Every key a type known to the process declares secret: the library's modules'
    // (read from their metadata) and those of the types handlers registered.
    static QStringList SecretKeys();
    static bool IsSecretKey(const QString &key);
    // Adds the secret keys of a type registered outside the library's modules.
    static void DeclareSecretKeys(const QStringList &keys);
    // The preferences key of an instance's dictionary.
    static QString PreferencesKey(const QString &guid);

    // The host's instance list under QelIntegrations; empty when absent.
    QVariantList InstanceList() const;

    // The instance's settings with its secrets; nothing when no dictionary is stored.
    // A secret an older version left in clear in the dictionary is returned as well
    // when the credential store holds none under that key. Without `withSecrets` the
    // credential store is not asked (for callers that need only plain keys).
    std::optional<QVariantMap> Read(const QString &guid, bool withSecrets = true) const;
    // The same read, with whether the credential store answered.
    Reading ReadWithStatus(const QString &guid, bool withSecrets = true) const;
    // True when one of `required` is missing from `reading`; the first missing key is
    // then noted as the operation's failure: not set, or not readable because the
    // credential store did not answer.
    static bool NoteMissing(const Reading &reading, const QStringList &required);

    // Replaces the instance's settings with `settings`. Secret keys go to the
    // credential store (those absent from `settings` are removed from it); the rest
    // replaces the dictionary in the preferences, which never holds a secret this
    // call could store.
    WriteStatus Write(const QString &guid, const QVariantMap &settings);

    // Writes `changes` over what is stored for the instance now, keeping every other
    // key; secrets as in Write. A clear secret an older version left is moved to the
    // credential store as well.
    WriteStatus Merge(const QString &guid, const QVariantMap &changes);

    // Removes `keys` from the instance's settings as stored now (secret ones from the
    // credential store); false when the change did not reach the preferences or a
    // secret could not be removed.
    bool Unset(const QString &guid, const QStringList &keys);

    // Removes the dictionary and every secret of the instance; false when the
    // dictionary could not be removed from the preferences.
    bool Remove(const QString &guid);
    // The same, with only `secretKeys` asked of the credential store (none for a type
    // that keeps none).
    bool Remove(const QString &guid, const QStringList &secretKeys);

private:
    // Stores the secrets of `settings` (removes those `removeAbsent` says are gone);
    // the keys that could not be stored are returned.
    QStringList storeSecrets(const QString &guid, const QVariantMap &settings, bool removeAbsent);
    WriteStatus save(const QString &guid, const QVariantMap &settings, bool merge);

    std::shared_ptr<PreferencesStore> m_preferences;
    std::function<std::shared_ptr<CredentialStore>()> m_credentialSource;
    std::shared_ptr<CredentialStore> credentials() const;
};

} // namespace Qel

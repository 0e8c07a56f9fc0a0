#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace Qel {

class CredentialStore;
class PreferencesStore;
class Services;

// The settings of configured instances: one dictionary per instance GUID in the
// preferences, with the secret keys (QelIntegrationPassword, QelIntegrationSecurityToken,
// QelIntegrationToken, QelIntegrationSecret) kept in the credential store instead and
// merged back in on reading, so every reader sees one dictionary with all keys.
//
// Every read and write of an instance is atomic with respect to the others in this
// process: a reader sees the whole old or the whole new dictionary, secrets included.
// Safe from any thread.
class IntegrationSettings
{
public:
    IntegrationSettings(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<CredentialStore> credentials);
    explicit IntegrationSettings(const Services &services);

    static const QStringList &SecretKeys();
    static bool IsSecretKey(const QString &key);

    // The host's instance list under QelIntegrations; empty when absent.
    QVariantList InstanceList() const;

    // The instance's settings with its secrets; nothing when no dictionary is stored.
    // A secret an older version left in clear in the dictionary is returned as well
    // when the credential store holds none under that key. Without `withSecrets` the
    // credential store is not asked (for callers that need only plain keys).
    std::optional<QVariantMap> Read(const QString &guid, bool withSecrets = true) const;

    // Replaces the instance's settings with `settings`. Secret keys go to the
    // credential store (those absent from `settings` are removed from it); the rest
    // replaces the dictionary in the preferences, which never holds a secret after
    // this call. Returns false when a secret could not be stored: the other keys are
    // saved all the same and that secret is not kept anywhere.
    bool Write(const QString &guid, const QVariantMap &settings);

    // Removes the dictionary and every secret of the instance.
    void Remove(const QString &guid);

private:
    std::shared_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<CredentialStore> m_credentials;
};

} // namespace Qel

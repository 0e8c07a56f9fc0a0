#include "core/IntegrationSettings.h"

#include "core/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace Qel {

namespace {

// One lock for all instances: a read or a write touches the preferences and up to four
// secrets, and must not interleave with a write of the same instance.
QReadWriteLock &settingsLock()
{
    static QReadWriteLock lock;
    return lock;
}

} // namespace

IntegrationSettings::IntegrationSettings(std::shared_ptr<PreferencesStore> preferences,
                                         std::shared_ptr<CredentialStore> credentials)
    : m_preferences(std::move(preferences))
    , m_credentials(std::move(credentials))
{
}

IntegrationSettings::IntegrationSettings(const Services &services)
    : IntegrationSettings(services.preferences, services.credentials)
{
}

const QStringList &IntegrationSettings::SecretKeys()
{
    static const QStringList keys{Keys::QelIntegrationPassword, Keys::QelIntegrationSecurityToken,
                                  Keys::QelIntegrationToken, Keys::QelIntegrationSecret};
    return keys;
}

bool IntegrationSettings::IsSecretKey(const QString &key)
{
    return SecretKeys().contains(key);
}

QVariantList IntegrationSettings::InstanceList() const
{
    if (!m_preferences)
        return {};
    return m_preferences->value(Keys::QelIntegrations).toList();
}

std::optional<QVariantMap> IntegrationSettings::Read(const QString &guid, bool withSecrets) const
{
    if (guid.isEmpty() || !m_preferences)
        return std::nullopt;
    QReadLocker lock(&settingsLock());
    const QVariant stored = m_preferences->value(guid);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap settings = stored.toMap();
    if (m_credentials && withSecrets) {
        for (const QString &key : SecretKeys()) {
            const CredentialLookup secret = m_credentials->read(guid, key);
            if (secret.status == CredentialLookup::Found)
                settings.insert(key, secret.value);
            else if (secret.status == CredentialLookup::Unavailable)
                break; // the rest would wait and fail the same way
        }
    }
    return settings;
}

bool IntegrationSettings::Write(const QString &guid, const QVariantMap &settings)
{
    if (guid.isEmpty() || !m_preferences)
        return false;
    QWriteLocker lock(&settingsLock());
    QVariantMap clear = settings;
    bool reachable = m_credentials != nullptr;
    bool allStored = true;
    for (const QString &key : SecretKeys()) {
        const auto it = clear.find(key);
        const bool present = it != clear.end();
        QString secret;
        if (present) {
            secret = it->toString();
            clear.erase(it);
        }
        // Once the store failed, the other calls would wait and fail the same way.
        if (reachable)
            reachable = present ? m_credentials->write(guid, key, secret) : m_credentials->remove(guid, key);
        if (present && !reachable)
            allStored = false;
    }
    m_preferences->setValue(guid, clear);
    return allStored;
}

void IntegrationSettings::Remove(const QString &guid)
{
    if (guid.isEmpty() || !m_preferences)
        return;
    QWriteLocker lock(&settingsLock());
    m_preferences->remove(guid);
    if (m_credentials) {
        for (const QString &key : SecretKeys()) {
            if (!m_credentials->remove(guid, key))
                break;
        }
    }
}

} // namespace Qel

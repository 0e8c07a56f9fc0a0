#include "core/IntegrationSettings.h"

#include "platform/FailureReport.h"

#include "core/IntegrationTypeRecord.h"
#include "core/SettingsKeys.h"
#include "platform/ModuleLoader.h"
#include "platform/CredentialStore.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"

#include <QMutex>
#include <QMutexLocker>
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

// Marks a key that was escaped; a GUID starting with it is escaped itself.
constexpr QChar EscapeMark = u'%';

} // namespace

IntegrationSettings::IntegrationSettings(std::shared_ptr<PreferencesStore> preferences,
                                         std::shared_ptr<CredentialStore> credentials)
    : m_preferences(std::move(preferences))
    , m_credentialSource([credentials = std::move(credentials)] { return credentials; })
{
}

IntegrationSettings::IntegrationSettings(const Services &services)
    : m_preferences(services.preferences)
    , m_credentialSource(services.credentialSource())
{
}

std::shared_ptr<CredentialStore> IntegrationSettings::credentials() const
{
    // Asked only where a secret is read or written: a look-up that needs none never
    // loads the credential store.
    return m_credentialSource ? m_credentialSource() : nullptr;
}

namespace {

// The secret keys every type known to the process declares: the library's modules (from
// their metadata, read the first time) and the types a handler registered.
struct SecretKeyRegistry
{
    QMutex lock;
    bool scanned = false;
    QStringList keys;

    void addLocked(const QStringList &more)
    {
        for (const QString &key : more) {
            if (!keys.contains(key))
                keys.append(key);
        }
    }
};

SecretKeyRegistry &secretKeyRegistry()
{
    static SecretKeyRegistry registry;
    return registry;
}

} // namespace

QStringList IntegrationSettings::SecretKeys()
{
    SecretKeyRegistry &registry = secretKeyRegistry();
    QMutexLocker lock(&registry.lock);
    if (!registry.scanned) {
        registry.scanned = true;
        for (const ModuleLoader::TypeInfo &type : ModuleLoader::Shared().types())
            registry.addLocked(IntegrationTypeRecord::FromMetadata(type.metadata).SecretKeys());
    }
    return registry.keys;
}

void IntegrationSettings::DeclareSecretKeys(const QStringList &keys)
{
    SecretKeyRegistry &registry = secretKeyRegistry();
    QMutexLocker lock(&registry.lock);
    registry.addLocked(keys);
}

bool IntegrationSettings::IsSecretKey(const QString &key)
{
    return SecretKeys().contains(key);
}

QString IntegrationSettings::PreferencesKey(const QString &guid)
{
    // The preferences are flat, so only the instance list's own key and the escape
    // mark itself need escaping; every other GUID is its own key.
    if (guid == Keys::QelIntegrations || guid.startsWith(EscapeMark))
        return EscapeMark + guid;
    return guid;
}

QVariantList IntegrationSettings::InstanceList() const
{
    if (!m_preferences)
        return {};
    return m_preferences->value(Keys::QelIntegrations).toList();
}

std::optional<QVariantMap> IntegrationSettings::Read(const QString &guid, bool withSecrets) const
{
    return ReadWithStatus(guid, withSecrets).settings;
}

IntegrationSettings::Reading IntegrationSettings::ReadWithStatus(const QString &guid, bool withSecrets) const
{
    Reading reading;
    if (guid.isEmpty() || !m_preferences)
        return reading;
    QReadLocker lock(&settingsLock());
    const QVariant stored = m_preferences->value(PreferencesKey(guid));
    if (stored.typeId() != QMetaType::QVariantMap)
        return reading;
    QVariantMap settings = stored.toMap();
    if (const auto store = withSecrets ? credentials() : nullptr) {
        for (const QString &key : SecretKeys()) {
            const CredentialLookup secret = store->read(guid, key);
            if (secret.status == CredentialLookup::Found)
                settings.insert(key, secret.value);
            else if (secret.status == CredentialLookup::Unavailable) {
                reading.storeUnreachable = true;
                break; // the rest would wait and fail the same way
            }
        }
    }
    reading.settings = std::move(settings);
    return reading;
}

bool IntegrationSettings::NoteMissing(const Reading &reading, const QStringList &required)
{
    for (const QString &key : required) {
        if (reading && reading->contains(key))
            continue;
        if (IsSecretKey(key) && reading.storeUnreachable)
            FailureReport::Note(QStringLiteral("the credential store is unreachable: no keyring answered on the Secret "
                                               "Service, so %1 could not be read")
                                    .arg(key));
        else
            FailureReport::Note(QStringLiteral("%1 is not set").arg(key));
        return true;
    }
    return false;
}

QStringList IntegrationSettings::storeSecrets(const QString &guid, const QVariantMap &settings, bool removeAbsent)
{
    QStringList failed;
    const auto store = credentials();
    bool reachable = store != nullptr;
    for (const QString &key : SecretKeys()) {
        const auto it = settings.constFind(key);
        const bool present = it != settings.constEnd();
        if (!present && !removeAbsent)
            continue;
        // Once the store failed, the other calls would wait and fail the same way.
        if (reachable)
            reachable = present ? store->write(guid, key, it->toString()) : store->remove(guid, key);
        if (present && !reachable)
            failed.append(key);
    }
    return failed;
}

IntegrationSettings::WriteStatus IntegrationSettings::save(const QString &guid, const QVariantMap &settings,
                                                           bool merge)
{
    if (guid.isEmpty() || !m_preferences)
        return WriteStatus::NotSaved;
    QWriteLocker lock(&settingsLock());

    // A clear secret an older version left moves to the store with any save.
    QVariantMap secrets;
    if (merge) {
        const QVariantMap stored = m_preferences->value(PreferencesKey(guid)).toMap();
        for (const QString &key : SecretKeys()) {
            if (stored.contains(key))
                secrets.insert(key, stored.value(key));
        }
    }
    for (const QString &key : SecretKeys()) {
        if (settings.contains(key))
            secrets.insert(key, settings.value(key));
    }
    const QStringList failed = storeSecrets(guid, secrets, !merge);

    const bool stored = m_preferences->update(PreferencesKey(guid), [&](const QVariant &current) {
        const QVariantMap before = current.toMap();
        QVariantMap next = merge ? before : QVariantMap();
        for (auto it = settings.begin(); it != settings.end(); ++it)
            next.insert(it.key(), it.value());
        for (const QString &key : SecretKeys()) {
            next.remove(key);
            // A clear copy an older version left stays until a save can move it.
            if (failed.contains(key) && before.contains(key))
                next.insert(key, before.value(key));
        }
        return std::optional<QVariant>(next);
    });
    if (!stored)
        return WriteStatus::NotSaved;
    return failed.isEmpty() ? WriteStatus::Saved : WriteStatus::SecretNotSaved;
}

IntegrationSettings::WriteStatus IntegrationSettings::Write(const QString &guid, const QVariantMap &settings)
{
    return save(guid, settings, false);
}

IntegrationSettings::WriteStatus IntegrationSettings::Merge(const QString &guid, const QVariantMap &changes)
{
    return save(guid, changes, true);
}

bool IntegrationSettings::Unset(const QString &guid, const QStringList &keys)
{
    if (guid.isEmpty() || !m_preferences)
        return false;
    QWriteLocker lock(&settingsLock());
    bool secretsGone = true;
    std::shared_ptr<CredentialStore> store;
    for (const QString &key : keys) {
        if (!IsSecretKey(key) || !secretsGone)
            continue;
        if (!store)
            store = credentials();
        secretsGone = store && store->remove(guid, key);
    }
    const bool stored = m_preferences->update(PreferencesKey(guid), [&](const QVariant &current) -> std::optional<QVariant> {
        if (!current.isValid())
            return std::nullopt; // nothing stored: nothing to remove
        QVariantMap next = current.toMap();
        for (const QString &key : keys)
            next.remove(key); // a clear secret of an older version too
        return next;
    });
    return stored && secretsGone;
}

bool IntegrationSettings::Remove(const QString &guid)
{
    return Remove(guid, SecretKeys());
}

bool IntegrationSettings::Remove(const QString &guid, const QStringList &secretKeys)
{
    if (guid.isEmpty() || !m_preferences)
        return false;
    QWriteLocker lock(&settingsLock());
    const bool removed = m_preferences->remove(PreferencesKey(guid));
    if (const auto store = secretKeys.isEmpty() ? nullptr : credentials()) {
        for (const QString &key : secretKeys) {
            if (!store->remove(guid, key))
                break;
        }
    }
    return removed;
}

} // namespace Qel

#include "host/Profile.h"

#include "core/SettingsKeys.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"

#include <QDir>

namespace Qel::Host {

std::shared_ptr<Services> OpenProfile(const QString &folder)
{
    if (folder.isEmpty())
        return Services::makeDefault();
    const QDir dir(folder);
    InstallationConfig base = InstallationConfig::defaults();
    base.addressBookDirectory = dir.absoluteFilePath(QStringLiteral("addressbook"));
    return Services::make(dir.absoluteFilePath(QStringLiteral("preferences.json")),
                          InstallationConfig::load(dir.absoluteFilePath(QStringLiteral("qelintegration.conf")), base));
}

QVariantList InstanceEntries()
{
    return Services::current()->preferences->value(Keys::QelIntegrations).toList();
}

bool AppendInstanceEntry(const QVariantMap &entry)
{
    return Services::current()->preferences->update(Keys::QelIntegrations, [&](const QVariant &current) {
        QVariantList entries = current.toList();
        entries.append(entry);
        return std::optional<QVariant>(entries);
    });
}

std::optional<QVariantMap> FindInstanceEntry(const QString &guid)
{
    for (const QVariant &entry : InstanceEntries()) {
        const QVariantMap map = entry.toMap();
        if (map.value(Keys::QelIntegrationID).toString() == guid)
            return map;
    }
    return std::nullopt;
}

bool RemoveInstanceEntry(const QString &guid)
{
    return Services::current()->preferences->update(Keys::QelIntegrations, [&](const QVariant &current) {
        QVariantList kept;
        for (const QVariant &entry : current.toList()) {
            if (entry.toMap().value(Keys::QelIntegrationID).toString() != guid)
                kept.append(entry);
        }
        return std::optional<QVariant>(kept);
    });
}

} // namespace Qel::Host

#include "host/Profile.h"

#include "core/SettingsKeys.h"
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

void SetInstanceEntries(const QVariantList &entries)
{
    Services::current()->preferences->setValue(Keys::QelIntegrations, entries);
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

void RemoveInstanceEntry(const QString &guid)
{
    QVariantList kept;
    for (const QVariant &entry : InstanceEntries()) {
        if (entry.toMap().value(Keys::QelIntegrationID).toString() != guid)
            kept.append(entry);
    }
    SetInstanceEntries(kept);
}

} // namespace Qel::Host

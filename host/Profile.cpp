/*
 * Holds the folder the host was opened with and derives its file paths from it. OpenProfile
 * records that folder, and ConfigurationFiles and ReadConfiguration read it back on each call, so
 * a profile must be opened before either is asked about it. The instance functions go through
 * Services::current() instead and treat one preferences value as a list of maps keyed by GUID.
 */
#include "host/Profile.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"

#include <QDir>

namespace Qel::Host {

namespace {

// Empty until a profile folder is opened; empty selects the default locations.
QString &openedProfile()
{
    static QString folder;
    return folder;
}

} // namespace

std::shared_ptr<Services> OpenProfile(const QString &folder)
{
    // Must come first: ReadConfiguration below takes the folder from here, not from an argument.
    openedProfile() = folder;
    if (folder.isEmpty())
        return Services::makeDefault();
    return Services::make(QDir(folder).absoluteFilePath(QStringLiteral("preferences.json")), ReadConfiguration());
}

QStringList ConfigurationFiles()
{
    const QString &folder = openedProfile();
    return folder.isEmpty() ? InstallationConfig::defaultFilePaths()
                            : QStringList{QDir(folder).absoluteFilePath(QStringLiteral("qelintegration.conf"))};
}

InstallationConfig ReadConfiguration()
{
    const QString &folder = openedProfile();
    if (folder.isEmpty())
        return InstallationConfig::load(ConfigurationFiles());
    InstallationConfig base = InstallationConfig::defaults();
    // Set on the base before loading, so it holds unless the file names another directory.
    base.addressBookDirectory = QDir(folder).absoluteFilePath(QStringLiteral("addressbook"));
    return InstallationConfig::load(ConfigurationFiles().first(), base);
}

QVariantList InstanceEntries()
{
    return Services::current()->preferences->value(Keys::QelIntegrations).toList();
}

bool AppendInstanceEntry(const QVariantMap &entry)
{
    return Services::current()->preferences->update(Keys::QelIntegrations, [&](const QVariant &current) {
        // An unset value converts to an empty list, so the first append creates the list.
        QVariantList entries = current.toList();
        entries.append(entry);
        return std::optional<QVariant>(entries);
    });
}

QString ResolveInstance(const QString &text, QString &error)
{
    QStringList byPrefix, byName;
    for (const QVariant &value : InstanceEntries()) {
        const QVariantMap entry = value.toMap();
        const QString guid = entry.value(Keys::QelIntegrationID).toString();
        // Only an exact, case-sensitive GUID ends the search early, even after other entries have
        // matched.
        if (guid == text)
            return guid;
        const auto stored = IntegrationSettings(*Services::current()).Read(guid, false);
        const QString name = stored ? stored->value(Keys::QelIntegrationName).toString() : QString();
        // An instance without a stored name goes by the name in its list entry.
        const QString shown = name.isEmpty() ? entry.value(Keys::QelIntegrationName).toString() : name;
        // An entry joins one list at most, so it can't make itself ambiguous. "3F2A" can match a
        // GUID starting "3f2a"; "3F2" is compared as a name only.
        if (text.size() >= 4 && guid.startsWith(text, Qt::CaseInsensitive))
            byPrefix.append(guid + QStringLiteral(" (") + shown + QLatin1Char(')'));
        else if (!text.isEmpty() && shown.compare(text, Qt::CaseInsensitive) == 0)
            byName.append(guid + QStringLiteral(" (") + shown + QLatin1Char(')'));
    }
    const QStringList found = byPrefix + byName;
    // Cuts "GUID (Front Desk)" at its first space, leaving the GUID.
    if (found.size() == 1)
        return found.first().section(QLatin1Char(' '), 0, 0);
    error = found.isEmpty() ? QStringLiteral("no instance %1 (qel instances lists them)").arg(text)
                            : QStringLiteral("\"%1\" names %2 instances: %3").arg(text).arg(found.size()).arg(found.join(QStringLiteral(", ")));
    return {};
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
    // An unknown GUID leaves the entries as they were, so true doesn't prove that one was removed.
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

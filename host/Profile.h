#pragma once

#include "platform/InstallationConfig.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace Qel {

class Services;

namespace Host {

// Where the host keeps everything: the user's own locations, or one folder (--profile)
// holding preferences.json, an optional qelintegration.conf and the address book in
// addressbook/ unless that configuration names another folder.
std::shared_ptr<Services> OpenProfile(const QString &folder);
// The installation configuration files of the profile opened last, and what they say
// now (a long-running host reads them again when they change).
QStringList ConfigurationFiles();
InstallationConfig ReadConfiguration();

// The host's instance list (QelIntegrations) in the current Services' preferences.
QVariantList InstanceEntries();
// The GUID an instance argument names: the GUID itself, a unique prefix of it (4
// characters or more) or the instance's name, in any case. Null, with `error` set
// (naming the candidates when there are several), when it names none or more than one.
QString ResolveInstance(const QString &text, QString &error);
std::optional<QVariantMap> FindInstanceEntry(const QString &guid);
// Each changes the list as it is stored at that moment (also by another process);
// false when the change did not reach the disk.
bool AppendInstanceEntry(const QVariantMap &entry);
bool RemoveInstanceEntry(const QString &guid);

} // namespace Host
} // namespace Qel

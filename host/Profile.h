#pragma once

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

// The host's instance list (QelIntegrations) in the current Services' preferences.
QVariantList InstanceEntries();
void SetInstanceEntries(const QVariantList &entries);
std::optional<QVariantMap> FindInstanceEntry(const QString &guid);
void RemoveInstanceEntry(const QString &guid);

} // namespace Host
} // namespace Qel

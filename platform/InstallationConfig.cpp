/*
 * Builds the installation's settings in layers: built-in defaults, then each INI file over the
 * result so far. A file changes only what it holds a usable value for, so a missing file or a
 * malformed number leaves the weaker layer in force. Known keys go into typed fields, and each
 * group is also kept raw in `groups`, which Text, Positive and Set work on. The two views are
 * filled together while loading but are independent afterwards.
 */
#include "platform/InstallationConfig.h"

#include <QDir>
#include <QRegularExpression>

#include <utility>
#include <QSettings>
#include <QStandardPaths>

#include <limits>
#include <type_traits>

namespace Qel {

namespace {

const QString FileName = QStringLiteral("QelIntegration/QelIntegration.conf");

// An XDG base-directory variable names absolute folders only; a relative entry is
// ignored, as the XDG base-directory rules ask.
QStringList absoluteFolders(const QString &value)
{
    QStringList folders;
    for (const QString &folder : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    return folders;
}

} // namespace

// The order sets the precedence, since load lets later files win. With XDG_CONFIG_DIRS="/a:/b" the
// result is the file under /b, then the one under /a, then the user's own.
QStringList InstallationConfig::defaultFilePaths()
{
    QStringList system = absoluteFolders(qEnvironmentVariable("XDG_CONFIG_DIRS"));
    if (system.isEmpty())
        system = {QStringLiteral("/etc/xdg")};
    QStringList user = absoluteFolders(qEnvironmentVariable("XDG_CONFIG_HOME"));
    const QString home = user.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : user.first();

    QStringList paths;
    // XDG names the most important folder first, so the list is walked backwards to put that one
    // last.
    for (auto it = system.crbegin(); it != system.crend(); ++it)
        paths.append(QDir(*it).filePath(FileName));
    paths.append(QDir(home).filePath(FileName));
    return paths;
}

// Sets what depends on the user or the locale; the other fields keep the initial values of the
// struct.
InstallationConfig InstallationConfig::defaults()
{
    InstallationConfig config;
    config.addressBookDirectory = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/QelIntegration/addressbook");
    config.cacheDirectory =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/QelIntegration");
    // The locale's territory ("de_DE.UTF-8" is DE), for telephone numbers first; read
    // once, as every configuration starts from these defaults.
    static const std::pair<QString, QString> region = [] {
        static const QRegularExpression locale(QStringLiteral("^[a-zA-Z]{2,3}_([a-zA-Z]{2})([.@].*)?$"));
        // The first variable of the right form wins, and one without a territory is passed over:
        // LC_TELEPHONE="C" with LANG="de_AT.UTF-8" gives "AT" and the source "LANG".
        for (const char *variable : {"LC_TELEPHONE", "LC_ALL", "LANG"}) {
            const QRegularExpressionMatch m = locale.match(qEnvironmentVariable(variable));
            if (m.hasMatch())
                return std::pair{m.captured(1).toUpper(), QString::fromLatin1(variable)};
        }
        return std::pair<QString, QString>{};
    }();
    config.numbersRegion = region.first;
    config.numbersRegionSource = region.second;
    return config;
}

// Each file's result becomes the base of the next, so an empty list returns `base` unchanged.
InstallationConfig InstallationConfig::load(const QStringList &filePaths, InstallationConfig base)
{
    for (const QString &path : filePaths)
        base = load(path, std::move(base));
    return base;
}

InstallationConfig InstallationConfig::load(const QString &filePath, InstallationConfig base)
{
    InstallationConfig config = std::move(base);

    QSettings ini(filePath, QSettings::IniFormat);
    // Every group key by key, a later file's keys over an earlier one's.
    for (const QString &group : ini.childGroups()) {
        ini.beginGroup(group);
        for (const QString &key : ini.childKeys())
            config.groups[group].insert(key, ini.value(key));
        // Returns to the top level; without it the full keys read below, such as
        // "http/maxBodyBytes", would be looked up inside the group.
        ini.endGroup();
    }
    // A key that is present but empty still replaces the field, so an empty "baresip/ctrl"
    // switches off one set by a weaker file. Joining restores a value QSettings split at its
    // commas, without the spaces after them.
    const auto text = [&](const char *key, QString &field) {
        const QVariant v = ini.value(QLatin1String(key));
        if (v.isValid())
            field = v.toStringList().join(QLatin1Char(','));
    };
    // Zero, negative, non-numeric and too large values leave the field alone. The limit is that of
    // the field's own type: 3000000000 is refused for an int time-out but accepted for a qint64
    // size.
    const auto positive = [&](const char *key, auto &field) {
        bool ok = false;
        const qlonglong v = ini.value(QLatin1String(key)).toLongLong(&ok);
        if (ok && v > 0 && v <= std::numeric_limits<std::remove_reference_t<decltype(field)>>::max())
            field = decltype(field + 0)(v);
    };
    positive("http/connectTimeoutSeconds", config.httpConnectTimeoutSeconds);
    positive("http/totalTimeoutSeconds", config.httpTotalTimeoutSeconds);
    positive("http/operationTimeoutSeconds", config.httpOperationTimeoutSeconds);
    positive("http/maxBodyBytes", config.httpMaxBodyBytes);
    positive("http/maxOperationBytes", config.httpMaxOperationBytes);
    positive("addressbook/maxFileBytes", config.addressBookMaxFileBytes);
    text("http/extraCaBundle", config.extraCaBundle);
    text("addressbook/directory", config.addressBookDirectory);
    text("baresip/ctrl", config.baresipCtrl);
    // Accepts two letters in either case, so " de " becomes "DE", while "DEU" or "49" keeps the
    // region from the base. Region and source change together, so the source names where the value
    // in force came from.
    if (const QString region = ini.value(QStringLiteral("numbers/defaultRegion")).toString().trimmed().toUpper();
        region.size() == 2 && region.at(0).isLetter() && region.at(1).isLetter()) {
        config.numbersRegion = region;
        config.numbersRegionSource = QStringLiteral("[numbers] defaultRegion");
    }
    // Any whole number: the host's presence values are its own.
    const auto number = [&](const char *key, int &field) {
        bool ok = false;
        const int v = ini.value(QLatin1String(key)).toInt(&ok);
        if (ok)
            field = v;
    };
    number("presence/ringingAvailability", config.ringingAvailability);
    number("presence/ringingDevice", config.ringingDevice);
    number("presence/inCallAvailability", config.inCallAvailability);
    number("presence/inCallDevice", config.inCallDevice);
    number("presence/idleAvailability", config.idleAvailability);
    number("presence/idleDevice", config.idleDevice);

    // QSettings reads an unquoted "a, b" as a list of two texts.
    const QVariant types = ini.value(QStringLiteral("integrations/additionalTypes"));
    if (types.isValid()) {
        // The list is replaced as a whole, not merged with the weaker file's; a key that is
        // present but empty therefore leaves no additional types.
        config.additionalTypes.clear();
        // Joining and splitting again treats a quoted "a, b" (one text) and an unquoted one (two
        // texts) alike; both give "a" and "b", and empty parts are dropped.
        for (const QString &part : types.toStringList().join(QLatin1Char(',')).split(QLatin1Char(','))) {
            const QString name = part.trimmed();
            if (!name.isEmpty())
                config.additionalTypes.append(name);
        }
    }
    return config;
}

// An unknown group acts like a missing key and gives `fallback`; a key that is present but empty
// gives an empty text instead.
QString InstallationConfig::Text(const QString &group, const QString &key, const QString &fallback) const
{
    const QVariant value = groups.value(group).value(key);
    return value.isValid() ? value.toStringList().join(QLatin1Char(',')) : fallback;
}

// Unlike the typed fields there is no limit below that of qint64, so a caller storing the result
// in an int has to check the range.
qint64 InstallationConfig::Positive(const QString &group, const QString &key, qint64 fallback) const
{
    bool ok = false;
    const qint64 value = groups.value(group).value(key).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

// Changes the raw groups only: setting "http" "maxBodyBytes" here does not alter httpMaxBodyBytes,
// which load alone fills from a file.
void InstallationConfig::Set(const QString &group, const QString &key, const QVariant &value)
{
    if (value.isNull())
        groups[group].remove(key);
    else
        groups[group].insert(key, value);
}

} // namespace Qel

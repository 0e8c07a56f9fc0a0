#include "platform/PreferencesStore.h"

#include "platform/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

namespace {

// Files whose last read failed to parse. The JSON writer refuses to write over them,
// because QSettings would otherwise replace the unreadable file with only the keys
// written since, and every configured instance would be lost.
QMutex &corruptMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QString> &corruptFiles()
{
    static QSet<QString> files;
    return files;
}

QString deviceFileName(QIODevice &device)
{
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        return QFileInfo(file->fileName()).absoluteFilePath();
    return {};
}

void setCorrupt(const QString &fileName, bool corrupt)
{
    QMutexLocker lock(&corruptMutex());
    if (corrupt)
        corruptFiles().insert(fileName);
    else
        corruptFiles().remove(fileName);
}

bool isCorrupt(const QString &fileName)
{
    QMutexLocker lock(&corruptMutex());
    return corruptFiles().contains(fileName);
}

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray data = device.readAll();
    const QString fileName = deviceFileName(device);
    if (data.trimmed().isEmpty()) {
        setCorrupt(fileName, false);
        return true; // a store created but not yet written
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        setCorrupt(fileName, true);
        return false;
    }
    setCorrupt(fileName, false);
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toVariant());
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    if (isCorrupt(deviceFileName(device)))
        return false;
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(data) == data.size();
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson, Qt::CaseSensitive);
    return format;
}

bool makeFolders(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !makeFolders(parent))
        return false;
    const QByteArray native = QFile::encodeName(folder);
    return ::mkdir(native.constData(), 0700) == 0 || QFileInfo(folder).isDir();
}

// Moves an unreadable preferences file aside so nothing is lost and a fresh store can
// start in its place.
void quarantine(const QString &filePath)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = filePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = filePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(filePath, target)) {
        SystemLog::Write(QStringLiteral("QelIntegration: the preferences file %@ could not be read; "
                                        "it was kept as %@ and the settings start empty"),
                         {filePath, target});
    } else {
        SystemLog::Write(QStringLiteral("QelIntegration: the preferences file %@ could not be read "
                                        "and could not be moved aside; it is left unchanged"),
                         {filePath});
    }
    setCorrupt(QFileInfo(filePath).absoluteFilePath(), false);
}

} // namespace

PreferencesStore::PreferencesStore(QString filePath)
    : m_filePath(QFileInfo(filePath).absoluteFilePath())
{
    jsonFormat();
}

QString PreferencesStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/QelIntegration/preferences.json");
}

void PreferencesStore::ensureFileExists() const
{
    if (QFileInfo::exists(m_filePath))
        return;
    makeFolders(QFileInfo(m_filePath).absolutePath());
    // Created here, 0600, because QSettings keeps an existing file's mode on save but
    // would create a new one world-readable.
    const QByteArray native = QFile::encodeName(m_filePath);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// One QSettings per operation: a long-lived one would run its deferred sync from
// whichever thread's event loop it belongs to, outside this store's lock.
template<typename Operation>
auto PreferencesStore::withSettings(bool forWriting, Operation &&operation) const
{
    QMutexLocker lock(&m_mutex);
    if (forWriting)
        ensureFileExists();
    auto settings = std::make_unique<QSettings>(m_filePath, jsonFormat());
    if (isCorrupt(m_filePath)) {
        settings.reset();
        quarantine(m_filePath);
        if (forWriting)
            ensureFileExists();
        settings = std::make_unique<QSettings>(m_filePath, jsonFormat());
    }
    auto result = operation(*settings);
    if (forWriting && isCorrupt(m_filePath)) {
        // Another process broke the file between our read and our write; the writer
        // refused, so move the file aside and write again into a fresh store.
        settings.reset();
        quarantine(m_filePath);
        ensureFileExists();
        settings = std::make_unique<QSettings>(m_filePath, jsonFormat());
        result = operation(*settings);
    }
    return result;
}

QVariant PreferencesStore::value(const QString &key) const
{
    return withSettings(false, [&](QSettings &settings) { return settings.value(key); });
}

bool PreferencesStore::contains(const QString &key) const
{
    return withSettings(false, [&](QSettings &settings) { return settings.contains(key); });
}

QStringList PreferencesStore::keys() const
{
    return withSettings(false, [&](QSettings &settings) { return settings.allKeys(); });
}

void PreferencesStore::setValue(const QString &key, const QVariant &value)
{
    withSettings(true, [&](QSettings &settings) {
        settings.setValue(key, value);
        settings.sync();
        return 0;
    });
}

void PreferencesStore::remove(const QString &key)
{
    withSettings(true, [&](QSettings &settings) {
        settings.remove(key);
        settings.sync();
        return 0;
    });
}

} // namespace Qel

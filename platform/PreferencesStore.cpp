#include "platform/PreferencesStore.h"

#include "platform/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLockFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

namespace {

// Another process holds the lock only for one read-change-write of a small file.
constexpr int LockWaitMs = 10000;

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

void logWriteFailure(const QString &filePath, const QString &why)
{
    SystemLog::Write(QStringLiteral("QelIntegration: the preferences file %@ could not be written: %@"),
                     {filePath, why});
}

// Moves an unreadable preferences file aside so nothing is lost and a fresh store can
// start in its place. False when it could not be moved (the file must then stay
// untouched).
bool quarantine(const QString &filePath)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = filePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = filePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(filePath, target)) {
        SystemLog::Write(QStringLiteral("QelIntegration: the preferences file %@ could not be read; "
                                        "it was kept as %@ and the settings start empty"),
                         {filePath, target});
        return true;
    }
    SystemLog::Write(QStringLiteral("QelIntegration: the preferences file %@ could not be read "
                                    "and could not be moved aside; it is left unchanged"),
                     {filePath});
    return false;
}

enum class Parsed { Ok, Unreadable, Corrupt };

Parsed parse(const QString &filePath, QVariantMap &values)
{
    values.clear();
    QFile file(filePath);
    if (!file.exists())
        return Parsed::Ok;
    if (!file.open(QIODevice::ReadOnly))
        return Parsed::Unreadable;
    const QByteArray data = file.readAll();
    if (data.trimmed().isEmpty())
        return Parsed::Ok; // a store created but not yet written
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Parsed::Corrupt;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), it.value().toVariant());
    return Parsed::Ok;
}

} // namespace

PreferencesStore::PreferencesStore(QString filePath)
    : m_filePath(QFileInfo(filePath).absoluteFilePath())
{
}

QString PreferencesStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/QelIntegration/preferences.json");
}

std::optional<QVariantMap> PreferencesStore::load() const
{
    QVariantMap values;
    const Parsed first = parse(m_filePath, values);
    if (first != Parsed::Corrupt)
        return first == Parsed::Ok ? std::optional(values) : std::nullopt;
    // Moved aside under the lock, so that two processes never both move it, nor one a
    // file the other has just written.
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs))
        return std::nullopt;
    if (parse(m_filePath, values) == Parsed::Corrupt) {
        quarantine(m_filePath);
        return QVariantMap();
    }
    return values;
}

bool PreferencesStore::save(const QVariantMap &values) const
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);

    // QSaveFile writes beside the file and renames over it on commit (after flushing
    // to disk); it refuses a target that is not writable, so a preferences file the
    // user made read-only stays as it is.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        logWriteFailure(m_filePath, file.errorString());
        return false;
    }
    // The new file is the user's alone, whatever the umask.
    ::fchmod(file.handle(), 0600);
    if (file.write(data) != data.size()) {
        logWriteFailure(m_filePath, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        logWriteFailure(m_filePath, file.errorString());
        return false;
    }
    return true;
}

QVariant PreferencesStore::value(const QString &key) const
{
    QMutexLocker guard(&m_mutex);
    const std::optional<QVariantMap> values = load();
    return values ? values->value(key) : QVariant();
}

bool PreferencesStore::contains(const QString &key) const
{
    QMutexLocker guard(&m_mutex);
    const std::optional<QVariantMap> values = load();
    return values && values->contains(key);
}

QStringList PreferencesStore::keys() const
{
    QMutexLocker guard(&m_mutex);
    const std::optional<QVariantMap> values = load();
    return values ? values->keys() : QStringList();
}

bool PreferencesStore::setValue(const QString &key, const QVariant &value)
{
    return update(key, [&](const QVariant &) { return std::optional<QVariant>(value); });
}

bool PreferencesStore::remove(const QString &key)
{
    return update(key, [](const QVariant &) { return std::optional<QVariant>(); });
}

bool PreferencesStore::update(const QString &key, const Change &change)
{
    QMutexLocker guard(&m_mutex);
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!makeFolders(folder)) {
        logWriteFailure(m_filePath, QStringLiteral("its folder cannot be made"));
        return false;
    }
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs)) {
        logWriteFailure(m_filePath, lock.error() == QLockFile::LockFailedError
                                        ? QStringLiteral("another process holds its lock")
                                        : QStringLiteral("its lock file cannot be made"));
        return false;
    }
    QVariantMap values;
    switch (parse(m_filePath, values)) {
    case Parsed::Ok:
        break;
    case Parsed::Unreadable:
        logWriteFailure(m_filePath, QStringLiteral("it cannot be read"));
        return false;
    case Parsed::Corrupt:
        if (!quarantine(m_filePath))
            return false;
        values.clear();
        break;
    }
    const std::optional<QVariant> next = change(values.value(key));
    if (next)
        values.insert(key, *next);
    else if (!values.contains(key))
        return true; // nothing to remove, nothing to write
    else
        values.remove(key);
    return save(values);
}

} // namespace Qel

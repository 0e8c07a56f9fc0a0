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

// The file's object, read with plain system calls: QFile's bookkeeping would cost more
// than the read of a small file, and every request reads it afresh.
Parsed parse(const QString &filePath, QJsonObject &object)
{
    object = QJsonObject();
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Parsed::Ok : Parsed::Unreadable;
    QByteArray data;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return Parsed::Unreadable;
        }
        if (n == 0)
            break;
        data.append(buffer, qsizetype(n));
    }
    ::close(fd);
    if (data.trimmed().isEmpty())
        return Parsed::Ok; // a store created but not yet written
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Parsed::Corrupt;
    object = document.object();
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

// Reads take no lock: every write replaces the file by a rename, so a reader sees
// either the old file or the new one, whole.
std::optional<QJsonObject> PreferencesStore::load() const
{
    QJsonObject object;
    const Parsed first = parse(m_filePath, object);
    if (first != Parsed::Corrupt)
        return first == Parsed::Ok ? std::optional(object) : std::nullopt;
    // Moved aside under the lock, so that two processes never both move it, nor one a
    // file the other has just written.
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs))
        return std::nullopt;
    if (parse(m_filePath, object) == Parsed::Corrupt) {
        quarantine(m_filePath);
        return QJsonObject();
    }
    return object;
}

bool PreferencesStore::save(const QJsonObject &object) const
{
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
    // Only the value asked for is turned into a QVariant.
    const std::optional<QJsonObject> object = load();
    if (!object)
        return {};
    const auto it = object->constFind(key);
    return it == object->constEnd() ? QVariant() : it->toVariant();
}

bool PreferencesStore::contains(const QString &key) const
{
    const std::optional<QJsonObject> object = load();
    return object && object->contains(key);
}

QStringList PreferencesStore::keys() const
{
    const std::optional<QJsonObject> object = load();
    return object ? object->keys() : QStringList();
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
    QJsonObject object;
    switch (parse(m_filePath, object)) {
    case Parsed::Ok:
        break;
    case Parsed::Unreadable:
        logWriteFailure(m_filePath, QStringLiteral("it cannot be read"));
        return false;
    case Parsed::Corrupt:
        if (!quarantine(m_filePath))
            return false;
        object = QJsonObject();
        break;
    }
    const auto current = object.constFind(key);
    const std::optional<QVariant> next = change(current == object.constEnd() ? QVariant() : current->toVariant());
    if (next)
        object.insert(key, QJsonValue::fromVariant(*next));
    else if (current == object.constEnd())
        return true; // nothing to remove, nothing to write
    else
        object.remove(key);
    return save(object);
}

} // namespace Qel

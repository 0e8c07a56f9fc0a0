#include "platform/PreferencesStore.h"

#include "platform/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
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

enum class Parsed { Ok, Unreadable, Corrupt, Refused };

QString describeErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether `gid` is the user's own private group, as Debian makes one per user: the
// user's primary group, no other account's, and with no member but the user. Its
// members writing the store is the user writing it.
bool isUsersPrivateGroup(gid_t gid)
{
    const uid_t uid = ::geteuid();
    QByteArray buffer(16384, Qt::Uninitialized);
    struct passwd account {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &account, buffer.data(), size_t(buffer.size()), &found) != 0 || !found
        || account.pw_gid != gid)
        return false;
    const QByteArray userName(account.pw_name);
    QByteArray groupBuffer(65536, Qt::Uninitialized);
    struct group entry {};
    struct group *group = nullptr;
    if (::getgrgid_r(gid, &entry, groupBuffer.data(), size_t(groupBuffer.size()), &group) != 0 || !group)
        return false;
    for (char **member = group->gr_mem; member && *member; ++member) {
        if (userName != *member)
            return false;
    }
    // No other account has it as its primary group. The account list is walked by one
    // thread at a time: its iteration is the process's.
    static QMutex accountsLock;
    QMutexLocker lock(&accountsLock);
    bool alone = true;
    ::setpwent();
    while (const struct passwd *other = ::getpwent()) {
        if (other->pw_gid == gid && other->pw_uid != uid) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Whether accounts other than the user may write what `st` describes.
bool othersMayWrite(const struct stat &st)
{
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !isUsersPrivateGroup(st.st_gid));
}

// A folder the store lives in may be the user's or the system's, and nobody else may
// write to it unless it is sticky (as /tmp is): otherwise another user could swap
// the file or plant a link in its place. Null when it is safe (or not there yet).
QString unsafeFolder(const QString &folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR // made (or failing to be made) by the first write
            ? QString()
            : QStringLiteral("its folder %1 cannot be examined: %2").arg(folder, describeErrno(errno));
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("its folder %1 belongs to another user").arg(folder);
    if (othersMayWrite(st) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("others may write to its folder %1").arg(folder);
    return {};
}

// The file itself: a regular file of the user's that nobody else may write.
QString unsafeFile(const struct stat &st, const QString &path)
{
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    if (othersMayWrite(st))
        return QStringLiteral("others may write to %1").arg(path);
    return {};
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// The file's object, read with plain system calls: QFile's bookkeeping would cost more
// than the read of a small file, and every request reads it afresh. A link at the
// final component is never followed (the caller resolved it), and the open does not
// block, so a FIFO in the file's place is refused rather than waited on.
Parsed parse(const QString &filePath, QJsonObject &object, QString &why)
{
    object = QJsonObject();
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return Parsed::Ok; // no store yet
        why = errno == ELOOP ? QStringLiteral("%1 is a link").arg(filePath) : describeErrno(errno);
        return errno == ELOOP ? Parsed::Refused : Parsed::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = describeErrno(errno);
        ::close(fd);
        return Parsed::Unreadable;
    }
    if (const QString unsafe = unsafeFile(st, filePath); !unsafe.isNull()) {
        why = unsafe;
        ::close(fd);
        return Parsed::Refused;
    }
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = describeErrno(errno);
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

// The cross-process lock of one read-change-write: flock(2) on a lock file beside the
// store, which the kernel releases when its holder dies, so a killed writer never
// stalls the next one. Released when the object goes.
class StoreLock
{
public:
    StoreLock(const QString &filePath, QString &why)
    {
        const QString lockPath = filePath + QStringLiteral(".lock");
        m_fd = ::open(QFile::encodeName(lockPath).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (m_fd < 0) {
            why = QStringLiteral("its lock file cannot be made: %1").arg(describeErrno(errno));
            return;
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = QStringLiteral("its lock file %1 is not a regular file").arg(lockPath);
            release();
            return;
        }
        QDeadlineTimer deadline(LockWaitMs);
        int pauseUs = 100;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                why = QStringLiteral("its lock file cannot be locked: %1").arg(describeErrno(errno));
                release();
                return;
            }
            if (deadline.hasExpired()) {
                why = QStringLiteral("another process holds its lock");
                release();
                return;
            }
            ::usleep(useconds_t(pauseUs));
            pauseUs = std::min(pauseUs * 2, 5000);
        }
        m_locked = true;
    }
    ~StoreLock() { release(); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    bool locked() const { return m_locked; }

private:
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd); // drops the flock with it
        m_fd = -1;
    }

    int m_fd = -1;
    bool m_locked = false;
};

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

PreferencesStore::Target PreferencesStore::resolve() const
{
    Target target{m_filePath, {}};
    // A link in the file's place is taken only when it is the user's, in a folder
    // nobody else may write, and so is every link it leads through (a dotfile
    // manager's); the store then reads and writes what it names, in that folder.
    for (int hops = 0;; ++hops) {
        if (const QString why = unsafeFolder(folderOf(target.path)); !why.isNull()) {
            target.refusal = why;
            return target;
        }
        const QByteArray native = QFile::encodeName(target.path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                target.refusal = QStringLiteral("%1 cannot be examined: %2").arg(target.path, describeErrno(errno));
            return target;
        }
        if (!S_ISLNK(st.st_mode)) {
            // What else it is (a FIFO, a folder) is refused when it is opened.
            if (S_ISREG(st.st_mode))
                target.refusal = unsafeFile(st, target.path);
            return target;
        }
        if (st.st_uid != ::geteuid()) {
            target.refusal = QStringLiteral("%1 is a link that belongs to another user").arg(target.path);
            return target;
        }
        if (hops == 8) {
            target.refusal = QStringLiteral("%1 leads through too many links").arg(m_filePath);
            return target;
        }
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(native.constData(), link.data(), size_t(link.size()));
        if (length <= 0 || length >= link.size()) {
            target.refusal = QStringLiteral("the link %1 cannot be read").arg(target.path);
            return target;
        }
        link.truncate(length);
        target.path = QDir::cleanPath(QDir(folderOf(target.path)).absoluteFilePath(QFile::decodeName(link)));
    }
}

void PreferencesStore::logRefusal(const QString &why) const
{
    QMutexLocker guard(&m_logMutex);
    if (why == m_loggedRefusal)
        return; // once, not on every read
    m_loggedRefusal = why;
    SystemLog::Write(QStringLiteral("QelIntegration: the preferences file %@ is not used: %@"), {m_filePath, why});
}

QString PreferencesStore::refusal() const
{
    const Target target = resolve();
    if (!target.refusal.isNull())
        return target.refusal;
    QJsonObject object;
    QString why;
    switch (parse(target.path, object, why)) {
    case Parsed::Refused:
        return why;
    case Parsed::Unreadable:
        return QStringLiteral("%1 cannot be read: %2").arg(target.path, why);
    default:
        return {};
    }
}

// Reads take no lock: every write replaces the file by a rename, so a reader sees
// either the old file or the new one, whole.
std::optional<QJsonObject> PreferencesStore::load() const
{
    const Target target = resolve();
    if (!target.refusal.isNull()) {
        logRefusal(target.refusal);
        return std::nullopt;
    }
    QJsonObject object;
    QString why;
    const Parsed first = parse(target.path, object, why);
    if (first == Parsed::Refused)
        logRefusal(why);
    if (first != Parsed::Corrupt)
        return first == Parsed::Ok ? std::optional(object) : std::nullopt;
    // Moved aside under the lock, so that two processes never both move it, nor one a
    // file the other has just written.
    const StoreLock lock(target.path, why);
    if (!lock.locked())
        return std::nullopt;
    if (parse(target.path, object, why) == Parsed::Corrupt) {
        quarantine(target.path);
        return QJsonObject();
    }
    return object;
}

bool PreferencesStore::save(const QString &filePath, const QJsonObject &object) const
{
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    const QByteArray native = QFile::encodeName(filePath);
    // A preferences file the user made read-only stays as it is.
    if (::access(native.constData(), F_OK) == 0 && ::access(native.constData(), W_OK) != 0) {
        logWriteFailure(m_filePath, QStringLiteral("it is read-only"));
        return false;
    }
    // Written beside the file and renamed over it: a reader sees the old file or the
    // new one, and the rename replaces whatever is at the name without following it.
    QByteArray temporary = QFile::encodeName(folderOf(filePath)) + "/." + QFile::encodeName(QFileInfo(filePath).fileName())
        + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        logWriteFailure(m_filePath, describeErrno(errno));
        return false;
    }
    // The new file is the user's alone, whatever the umask.
    ::fchmod(fd, 0600);
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const int writeError = errno;
    const bool synced = written == data.size() && ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced || ::rename(temporary.constData(), native.constData()) != 0) {
        const int error = written != data.size() ? writeError : (!synced ? syncError : errno);
        ::unlink(temporary.constData());
        logWriteFailure(m_filePath, describeErrno(error));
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
    if (!makeFolders(folderOf(m_filePath))) {
        logWriteFailure(m_filePath, QStringLiteral("its folder cannot be made"));
        return false;
    }
    const Target target = resolve();
    if (!target.refusal.isNull()) {
        logWriteFailure(m_filePath, target.refusal);
        return false;
    }
    if (!makeFolders(folderOf(target.path))) {
        logWriteFailure(m_filePath, QStringLiteral("its folder cannot be made"));
        return false;
    }
    QString why;
    const StoreLock lock(target.path, why);
    if (!lock.locked()) {
        logWriteFailure(m_filePath, why);
        return false;
    }
    QJsonObject object;
    switch (parse(target.path, object, why)) {
    case Parsed::Ok:
        break;
    case Parsed::Unreadable:
        logWriteFailure(m_filePath, QStringLiteral("it cannot be read"));
        return false;
    case Parsed::Refused:
        logWriteFailure(m_filePath, why);
        return false;
    case Parsed::Corrupt:
        if (!quarantine(target.path))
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
    return save(target.path, object);
}

} // namespace Qel

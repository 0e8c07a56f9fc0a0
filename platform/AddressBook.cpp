#include "platform/AddressBook.h"

#include "platform/SystemLog.h"
#include "platform/VCardReader.h"
#include "platform/VCardWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

namespace {

bool isCardFile(const QString &fileName)
{
    return !fileName.startsWith(QLatin1Char('.')) && fileName.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive);
}

} // namespace

AddressBook::AddressBook(QString directory)
    : m_directory(std::move(directory))
    , m_isResource(m_directory.startsWith(QLatin1Char(':')))
{
}

AddressBook::~AddressBook()
{
    closeWatch();
    if (m_inotify >= 0)
        ::close(m_inotify);
}

AddressBook::People AddressBook::people()
{
    QMutexLocker lock(&m_mutex);
    if (m_directory.isEmpty())
        return nullptr;
    if (!refresh())
        return nullptr;
    if (m_dirty || !m_snapshot) {
        qsizetype total = 0;
        for (const auto &[name, file] : m_files)
            total += file.people.size();
        auto all = std::make_shared<QList<AddressBookPerson>>();
        all->reserve(total);
        for (const auto &[name, file] : m_files)
            all->append(file.people);
        m_snapshot = std::move(all);
        m_dirty = false;
    }
    return m_snapshot;
}

bool AddressBook::refresh()
{
    bool full = true;
    if (!m_isResource) {
        if (m_watch >= 0) {
            QSet<QString> changed;
            if (readDirtyFromWatch(changed)) {
                full = false;
                for (const QString &name : std::as_const(changed))
                    rescan(name);
            }
        }
        if (m_watch < 0)
            openWatch(); // before the scan, so that no change falls between the two
    }
    if (full)
        scanAll();
    return m_readable;
}

void AddressBook::scanAll()
{
    const QDir dir(m_directory);
    m_readable = dir.exists() && QFileInfo(m_directory).isReadable();
    if (!m_readable) {
        if (!m_files.empty()) {
            m_files.clear();
            m_dirty = true;
        }
        return;
    }
    const QStringList names = dir.entryList({QStringLiteral("*.vcf")}, QDir::Files | QDir::Readable);
    const QSet<QString> present(names.cbegin(), names.cend());
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (!present.contains(it->first)) {
            it = m_files.erase(it);
            m_dirty = true;
        } else {
            ++it;
        }
    }
    for (const QString &name : names)
        rescan(name);
}

void AddressBook::rescan(const QString &fileName)
{
    if (!isCardFile(fileName))
        return;
    const std::optional<Stamp> stamp = stampOf(fileName);
    const auto known = m_files.find(fileName);
    if (!stamp) {
        if (known != m_files.end()) {
            m_files.erase(known);
            m_dirty = true;
        }
        return;
    }
    if (known != m_files.end() && known->second.stamp == *stamp)
        return;
    File file;
    file.stamp = *stamp;
    QFile in(m_directory + QLatin1Char('/') + fileName);
    if (in.open(QIODevice::ReadOnly)) {
        file.people = VCardReader::Read(in.readAll(), fileName);
        for (AddressBookPerson &person : file.people)
            person.computeSearchKey(m_searchKey);
    } else {
        SystemLog::Write(QStringLiteral("OS X Contacts: could not read %@: %@"), {fileName, in.errorString()});
    }
    m_files[fileName] = std::move(file);
    m_dirty = true;
}

std::optional<AddressBook::Stamp> AddressBook::stampOf(const QString &fileName) const
{
    const QString path = m_directory + QLatin1Char('/') + fileName;
    Stamp stamp;
    if (m_isResource) {
        const QFileInfo info(path);
        if (!info.isFile())
            return std::nullopt;
        stamp.size = info.size();
        stamp.modified = info.lastModified().toMSecsSinceEpoch();
        return stamp;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    stamp.size = st.st_size;
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    return stamp;
}

void AddressBook::openWatch()
{
    if (m_inotify < 0)
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return; // without inotify every call compares the files' stamps
    m_watch = inotify_add_watch(m_inotify, QFile::encodeName(m_directory).constData(),
                                IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                                    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

void AddressBook::closeWatch()
{
    if (m_watch >= 0 && m_inotify >= 0)
        inotify_rm_watch(m_inotify, m_watch);
    m_watch = -1;
}

bool AddressBook::readDirtyFromWatch(QSet<QString> &changed)
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool complete = true;
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: nothing more is pending
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                m_watch = -1; // the folder itself went away: watch it again when it is back
                complete = false;
            } else if (event->mask & IN_Q_OVERFLOW || event->len == 0) {
                complete = false; // lost events, or a change of the folder itself
            } else {
                changed.insert(QFile::decodeName(event->name));
            }
        }
    }
    return complete;
}

void AddressBook::setSearchKeyFunction(AddressBookPerson::SearchKeyFunction function)
{
    QMutexLocker lock(&m_mutex);
    if (m_searchKey == function)
        return;
    m_searchKey = function;
    for (auto &[name, file] : m_files)
        for (AddressBookPerson &person : file.people)
            person.computeSearchKey(function);
    m_dirty = true;
}

QString AddressBook::add(AddressBookPerson person)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    person.setUniqueId(id);
    QMutexLocker lock(&m_mutex);
    m_pending.append(std::move(person));
    return id;
}

bool AddressBook::save()
{
    QMutexLocker lock(&m_mutex);
    if (m_pending.isEmpty())
        return true;
    if (m_directory.isEmpty() || m_isResource) {
        SystemLog::Write(QStringLiteral("OS X Contacts: the address book folder %@ cannot be written"), {m_directory});
        return false;
    }
    if (!QFileInfo::exists(m_directory)) {
        if (!QDir().mkpath(m_directory)) {
            SystemLog::Write(QStringLiteral("OS X Contacts: could not create the address book folder %@"), {m_directory});
            return false;
        }
        QFile::setPermissions(m_directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QList<AddressBookPerson> failed;
    for (AddressBookPerson &person : m_pending) {
        QString fileName = person.uniqueId() + QStringLiteral(".vcf");
        while (QFileInfo::exists(m_directory + QLatin1Char('/') + fileName)) {
            person.setUniqueId(QUuid::createUuid().toString(QUuid::WithoutBraces));
            fileName = person.uniqueId() + QStringLiteral(".vcf");
        }
        QSaveFile out(m_directory + QLatin1Char('/') + fileName);
        if (!out.open(QIODevice::WriteOnly) || out.write(VCardWriter::Write(person)) < 0 || !out.commit()) {
            SystemLog::Write(QStringLiteral("OS X Contacts: could not save %@: %@"), {fileName, out.errorString()});
            failed.append(person);
            continue;
        }
        if (m_readable)
            rescan(fileName); // seen at once, not only when its inotify event is read
    }
    m_pending = failed;
    return failed.isEmpty();
}

} // namespace Qel

/*
 * Keeps the parsed cards of a folder in a map by file name and hands out one merged, immutable
 * list. people() first brings the map up to date through refresh(), which rescans just the names
 * inotify reported, or compares the whole folder when there is no watch or its events are
 * incomplete. m_dirty records that the map has moved on from the last merged list. add() only
 * queues a person; save() writes the queue and passes new files to rescan(). The public calls that
 * touch this changing state lock m_mutex, which is not recursive, so the private helpers run with
 * it held and must not lock it.
 */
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <vector>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

namespace {

// The suffix is compared without regard to case: "a.VCF" counts, while ".a.vcf" is hidden and
// "a.vcf.bak" has another ending.
bool isCardFile(const QByteArray &fileName)
{
    return !fileName.startsWith('.') && fileName.size() > 4 && fileName.right(4).toLower() == ".vcf";
}

// For log lines and card ids: the name as the user's tools show it.
QString displayName(const QByteArray &fileName)
{
    return QFile::decodeName(fileName);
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
    // Without a change the same list is returned again, so repeated calls cost only the refresh.
    // m_dirty starts true, which is why an empty folder yields an empty list and not null.
    if (m_dirty || !m_snapshot) {
        qsizetype total = 0;
        for (const auto &[name, file] : m_files)
            total += file.people.size();
        auto all = std::make_shared<QList<AddressBookPerson>>();
        all->reserve(total);
        for (const auto &[name, file] : m_files)
            all->append(file.people);
        // A new list takes the old one's place and the old one is not edited, so callers on other
        // threads can go on reading theirs.
        m_snapshot = std::move(all);
        m_dirty = false;
    }
    return m_snapshot;
}

bool AddressBook::refresh()
{
    // Stays true unless a watch delivered a complete set of changes; resource folders are
    // therefore compared in full on each call.
    bool full = true;
    if (!m_isResource) {
        if (m_watch >= 0) {
            QSet<QByteArray> changed;
            if (readDirtyFromWatch(changed)) {
                full = false;
                for (const QByteArray &name : std::as_const(changed))
                    rescan(name);
            }
        }
        // Tested again and not written as an else, because reading the events above can itself
        // reset m_watch.
        if (m_watch < 0)
            openWatch(); // before the scan, so that no change falls between the two
    }
    if (full)
        scanAll();
    // When only single files were rescanned, this is still the result of the last full scan.
    return m_readable;
}

void AddressBook::scanAll()
{
    QString why;
    const std::optional<QList<QByteArray>> names = listCardFiles(why);
    m_readable = names.has_value();
    // The reason is compared with the previous one, so polling a missing folder logs once. A
    // successful scan clears it, and a later failure is logged again.
    if (!m_readable && why != m_unreadableReason) {
        SystemLog::Write(QStringLiteral("OS X Contacts: the address book folder %@ cannot be read: %@"),
                         {m_directory, why});
    }
    m_unreadableReason = m_readable ? QString() : why;
    if (!m_readable) {
        // The people of an unreadable folder are dropped, so they cannot reappear from memory; the
        // next readable scan loads everything afresh.
        if (!m_files.empty()) {
            m_files.clear();
            m_dirty = true;
        }
        return;
    }
    const QSet<QByteArray> present(names->cbegin(), names->cend());
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (!present.contains(it->first)) {
            // erase() returns the following iterator, so only the other branch advances.
            it = m_files.erase(it);
            m_dirty = true;
        } else {
            ++it;
        }
    }

    // Each file is checked, and read when it changed, on several threads when there
    // are many (the first load of a large folder); m_files is only read meanwhile.
    // The call still returns only when all are in.
    struct Result
    {
        std::optional<Stamp> stamp;
        std::optional<File> file; // set when the file is new or changed
    };
    std::vector<Result> results(size_t(names->size()));
    // Workers draw indexes from this counter, so each index goes to exactly one thread and its
    // result slot needs no lock. Slow files do not hold up a fixed share of the list.
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < names->size(); i = next++) {
            Result &result = results[size_t(i)];
            result.stamp = stampOf(names->at(i));
            if (!result.stamp)
                continue;
            const auto known = m_files.find(names->at(i));
            // An unchanged file leaves `file` unset, and the merge below then keeps its parsed
            // people.
            if (known == m_files.end() || !(known->second.stamp == *result.stamp))
                result.file = load(names->at(i), *result.stamp);
        }
    };
    // 63 files stay on one thread; 64 files on a 16-core machine use 8. hardware_concurrency() may
    // return 0, which the clamp turns into 1.
    const unsigned threads = names->size() < 64 ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread takes a share as well.
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread &worker : workers)
        worker.join();

    // The map is changed only after the joins, on this thread alone, since the workers were
    // searching it.
    for (qsizetype i = 0; i < names->size(); ++i) {
        Result &result = results[size_t(i)];
        if (!result.stamp) {
            // The file was listed but is gone, or is not a regular file, by the time it was
            // checked.
            if (m_files.erase(names->at(i)) > 0)
                m_dirty = true;
        } else if (result.file) {
            m_files[names->at(i)] = std::move(*result.file);
            m_dirty = true;
        }
    }
}

std::optional<QList<QByteArray>> AddressBook::listCardFiles(QString &why) const
{
    QList<QByteArray> names;
    if (m_isResource) {
        const QDir dir(m_directory);
        if (!dir.exists()) {
            why = QStringLiteral("not found");
            return std::nullopt;
        }
        for (const QString &name : dir.entryList(QDir::Files, QDir::NoSort))
            if (isCardFile(name.toUtf8()))
                names.append(name.toUtf8());
        return names;
    }
    DIR *dir = ::opendir(QFile::encodeName(m_directory).constData());
    if (!dir) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    while (const struct dirent *entry = ::readdir(dir)) {
        // DT_UNKNOWN must pass, as some file systems report no type, and a symbolic link may lead
        // to a regular file.
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue; // stampOf() tells regular files from the rest for the others
        const QByteArray name(entry->d_name);
        if (isCardFile(name))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

QByteArray AddressBook::pathOf(const QByteArray &fileName) const
{
    return QFile::encodeName(m_directory) + '/' + fileName;
}

// Handles creation, change and removal alike by looking at the file as it is now, so the kind of
// event does not matter. A rename reports two names: the old one has no stamp and is erased, the
// new one is loaded.
void AddressBook::rescan(const QByteArray &fileName)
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
    // Several events, or an event for a file save() has already read, end here without parsing
    // again.
    if (known != m_files.end() && known->second.stamp == *stamp)
        return;
    m_files[fileName] = load(fileName, *stamp);
    m_dirty = true;
}

// A file that cannot be read comes back with its stamp and no people. The caller stores that, so
// the failure is not logged again until the stamp changes.
AddressBook::File AddressBook::load(const QByteArray &fileName, const Stamp &stamp) const
{
    File file;
    file.stamp = stamp;
    QByteArray bytes;
    QString error;
    if (m_isResource) {
        QFile in(m_directory + QLatin1Char('/') + QString::fromUtf8(fileName));
        if (in.open(QIODevice::ReadOnly))
            bytes = in.readAll();
        else
            error = in.errorString();
    } else {
        // Plain system calls: QFile's own bookkeeping costs more than the read for
        // the small files of a large folder.
        const int fd = ::open(pathOf(fileName).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            // The extra byte lets the end of the file be seen without growing the buffer: for 100
            // bytes the buffer is 101, the first read fills 100 and the next returns 0. A file
            // that grew meanwhile doubles it to 202.
            bytes.resize(qsizetype(std::max<qint64>(stamp.size, 0)) + 1);
            qsizetype filled = 0;
            for (;;) {
                if (filled == bytes.size())
                    bytes.resize(bytes.size() * 2);
                const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    error = QString::fromLocal8Bit(std::strerror(errno));
                if (n <= 0)
                    break;
                filled += n;
            }
            // Cuts off the unused tail, which would otherwise reach the parser.
            bytes.resize(filled);
            ::close(fd);
        }
    }
    if (!error.isNull()) {
        SystemLog::Write(QStringLiteral("OS X Contacts: could not read %@: %@"), {displayName(fileName), error});
        return file;
    }
    file.people = VCardReader::Read(bytes, displayName(fileName));
    // During a parallel scan this function runs on several threads at once, with the book's mutex
    // held by the caller. It must be thread-safe and must not call back into the locking methods.
    for (AddressBookPerson &person : file.people)
        person.computeSearchKey(m_searchKey);
    return file;
}

std::optional<AddressBook::Stamp> AddressBook::stampOf(const QByteArray &fileName) const
{
    Stamp stamp;
    if (m_isResource) {
        const QFileInfo info(m_directory + QLatin1Char('/') + QString::fromUtf8(fileName));
        if (!info.isFile())
            return std::nullopt;
        stamp.size = info.size();
        stamp.modified = info.lastModified().toMSecsSinceEpoch();
        return stamp;
    }
    // stat() follows symbolic links, so a link to a regular file counts and carries its target's
    // stamp.
    struct stat st {};
    if (::stat(pathOf(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    stamp.size = st.st_size;
    // Whole nanoseconds, so two writes within one second can differ: 1 s and 500 ns gives
    // 1000000500. Resource stamps use milliseconds, but one book never mixes the two.
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time and the inode also reveal a file replaced by one of equal size and
    // modification time.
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
    // On failure this is -1, so the next refresh tries again and meanwhile scans in full.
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

// Drains the pending events without blocking. False means that `changed` may lack names, and the
// caller then ignores it and scans the whole folder.
bool AddressBook::readDirtyFromWatch(QSet<QByteArray> &changed)
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool complete = true;
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: nothing more is pending
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            // Events vary in length: the fixed header is followed by `len` bytes of padded name.
            // With a 16-byte header and a `len` of 16, the next event starts 32 bytes on.
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                m_watch = -1; // the folder itself went away: watch it again when it is back
                complete = false;
            } else if (event->mask & IN_Q_OVERFLOW || event->len == 0) {
                complete = false; // lost events, or a change of the folder itself
            } else {
                // The name ends at its first zero byte, which leaves the padding out. The set
                // merges the several events that one write can cause.
                changed.insert(QByteArray(event->name));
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
    // Changes the map's copies only; lists already handed out keep their old keys, and m_dirty
    // makes the next people() call build a new one.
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
    // Comes before the folder checks, so saving nothing succeeds even for a read-only or unset
    // folder.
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
        // A taken name gets a fresh id, since committing would replace the existing file. The id
        // is set on the person before writing, so card and file name agree.
        while (QFileInfo::exists(m_directory + QLatin1Char('/') + fileName)) {
            person.setUniqueId(QUuid::createUuid().toString(QUuid::WithoutBraces));
            fileName = person.uniqueId() + QStringLiteral(".vcf");
        }
        QSaveFile out(m_directory + QLatin1Char('/') + fileName);
        // Nothing appears under the final name until commit() succeeds, so a failed write leaves
        // no partial card.
        if (!out.open(QIODevice::WriteOnly) || out.write(VCardWriter::Write(person)) < 0 || !out.commit()) {
            SystemLog::Write(QStringLiteral("OS X Contacts: could not save %@: %@"), {fileName, out.errorString()});
            failed.append(person);
            continue;
        }
        // Skipped before the first successful scan, which will find the file anyway.
        if (m_readable)
            rescan(QFile::encodeName(fileName)); // seen at once, not only when its inotify event is read
    }
    // Only the failures stay queued, so another save() does not write the successful ones twice.
    m_pending = failed;
    return failed.isEmpty();
}

} // namespace Qel

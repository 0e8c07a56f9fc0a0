#include "platform/addressbook/AddressBook.h"

#include "platform/addressbook/AddressBookIndex.h"

#include "platform/SystemLog.h"
#include "platform/addressbook/VCardReader.h"
#include "platform/addressbook/VCardWriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <mutex>
#include <thread>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

using namespace AddressBookIndexFormat;

namespace {

// ".vcf", or ".vcard" as some exports name them; never a hidden file (a sync tool's
// temporary one, say). A name may lead through one collection folder ("work/x.vcf").
bool isCardFile(QByteArrayView path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArrayView fileName = slash < 0 ? path : path.sliced(slash + 1);
    if (slash >= 0 && (slash == 0 || path.first(slash).contains('/') || path.startsWith('.')))
        return false;
    const auto endsWith = [&](const char *suffix, qsizetype length) {
        return fileName.size() > length && qstrnicmp(fileName.data() + fileName.size() - length, suffix, uint(length)) == 0;
    };
    return !fileName.startsWith('.') && (endsWith(".vcf", 4) || endsWith(".vcard", 6));
}

// Whether `entry` of the folder open as `folder` is a collection: a folder that is
// not hidden (a symbolic link is not followed to one).
bool isCollection(int folder, const struct dirent *entry)
{
    if (entry->d_name[0] == '.')
        return false;
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The names of `folder`'s entries that `keep` takes; false when it cannot be read.
template<typename Keep>
bool readFolder(int folder, Keep keep)
{
    // Its own descriptor: closedir() closes the one it reads.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    while (const struct dirent *entry = ::readdir(dir))
        keep(entry);
    ::closedir(dir);
    return true;
}

// The places of `count` names (`nameAt(i)`) in name order, the order of QByteArray's
// comparison. Compared by their first sixteen bytes, and whole only where those are
// the same: a large folder's names sort in a fraction of the time of comparing each
// pair whole.
template<typename NameAt>
std::vector<size_t> nameOrder(size_t count, const NameAt &nameAt)
{
    struct Key
    {
        quint64 first, second;
        size_t at;
    };
    std::vector<Key> keys(count);
    for (size_t i = 0; i < count; ++i) {
        const QByteArrayView name = nameAt(i);
        unsigned char head[16] = {};
        if (!name.isEmpty())
            std::memcpy(head, name.data(), size_t(std::min<qsizetype>(name.size(), 16)));
        keys[i] = {qFromBigEndian<quint64>(head), qFromBigEndian<quint64>(head + 8), i};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key &a, const Key &b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.second != b.second)
            return a.second < b.second;
        return nameAt(a.at) < nameAt(b.at);
    });
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = keys[i].at;
    return order;
}

// `names` in name order.
void sortNames(std::vector<QByteArray> &names)
{
    const std::vector<size_t> order = nameOrder(names.size(), [&](size_t i) { return QByteArrayView(names[i]); });
    std::vector<QByteArray> sorted;
    sorted.reserve(names.size());
    for (const size_t at : order)
        sorted.push_back(std::move(names[at]));
    names = std::move(sorted);
}

// For log lines and card ids: the name as the user's tools show it.
QString displayName(const QByteArray &fileName)
{
    return QFile::decodeName(fileName);
}

// The people of `cards` as far as their search texts read them, as many as the cards
// hold (empty ones for a file that changed since); quietly, as what the bytes skip was
// logged when they were first read.
QList<AddressBookPerson> searchedPeopleOf(const AddressBookSnapshot::Cards &cards, const QByteArray &fileName)
{
    QList<AddressBookPerson> people;
    if (const std::optional<QByteArray> bytes = cards.bytes())
        people = VCardReader::Read(*bytes, displayName(fileName), false, VCardReader::Detail::Searched);
    people.resize(cards.size());
    return people;
}

// All of open file `fd` (`size` bytes when it was looked at) into `bytes`; the reason
// in `error` when a read fails.
void readWhole(int fd, qint64 size, QByteArray &bytes, QString &error)
{
    bytes.resize(qsizetype(std::max<qint64>(size, 0)) + 1);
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
        // A regular file that gives less than asked has given all it has: one read
        // per card of a large folder, not two.
        if (filled < bytes.size())
            break;
    }
    bytes.resize(filled);
}

AddressBook::Stamp stampOfStat(const struct stat &st)
{
    AddressBook::Stamp stamp;
    stamp.size = st.st_size;
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    return stamp;
}

// How many threads read a large folder's files, the calling one among them.
unsigned loadingThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

// The processors this process may run on: for work that only computes (a snapshot's
// copies), a thread beyond them only waits for its turn.
unsigned usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return loadingThreads();
    return std::clamp(unsigned(CPU_COUNT(&set)), 1u, 16u);
}

// Runs work(i) for every i below `count`, on up to `most` threads when there are at
// least `many` (the first load of a large folder); returns when all are done.
template<typename Work>
void forEachInParallel(size_t count, const Work &work, size_t many = 64, unsigned most = loadingThreads())
{
    const unsigned threads = count < many ? 1u : unsigned(std::min<size_t>(most, count));
    // Taken several at a time where there are many: every thread takes from the one
    // counter, and a file taken from the index costs little more than taking it.
    const size_t step = std::clamp<size_t>(count / (size_t(threads) * 64), 1, 16);
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t from = next.fetch_add(step); from < count; from = next.fetch_add(step)) {
            for (size_t i = from; i < std::min(count, from + step); ++i)
                work(i);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(run);
    run();
    for (std::thread &worker : workers)
        worker.join();
}

} // namespace

quint32 AddressBook::Keys::endAt(qsizetype at) const
{
    quint32 end;
    std::memcpy(&end, ends.data() + 4 * at, sizeof end);
    return end;
}

bool AddressBook::Keys::valid() const
{
    quint32 ascii = 0, text = 0;
    for (qsizetype person = 0; person < count(); ++person) {
        if (asciiEnd(person) < ascii || textEnd(person) < text)
            return false;
        ascii = asciiEnd(person);
        text = textEnd(person);
    }
    return ascii == quint32(this->ascii.size()) && text == quint32(this->text.size());
}

AddressBook::AddressBook(QString directory, QString cacheDirectory)
    : m_directory(std::move(directory))
    , m_isResource(m_directory.startsWith(QLatin1Char(':')))
    , m_cacheDirectory(std::move(cacheDirectory))
    , m_indexFile(m_isResource || m_directory.isEmpty() ? QString() : IndexFileOf(m_directory, m_cacheDirectory))
{
}

void AddressBook::setDirectory(const QString &directory)
{
    QMutexLocker lock(&m_mutex);
    if (directory == m_directory && !m_feedFactory)
        return;
    forgetSource();
    m_directory = directory;
    m_isResource = directory.startsWith(QLatin1Char(':'));
    m_indexFile = m_isResource || directory.isEmpty() ? QString() : IndexFileOf(directory, m_cacheDirectory);
}

void AddressBook::setFeed(const QString &label, FeedFactory factory)
{
    QMutexLocker lock(&m_mutex);
    forgetSource();
    m_directory = label;
    m_isResource = false;
    m_indexFile = label.isEmpty() ? QString() : IndexFileOf(label, m_cacheDirectory);
    m_feedFactory = std::move(factory);
    m_readsFeed = m_feedFactory != nullptr;
}

void AddressBook::forgetSource()
{
    closeWatch();
    m_feedFactory = nullptr;
    m_readsFeed = false;
    m_feed.reset();
    m_feedFailure.clear();
    m_feedFollowed = false;
    m_feedStamps.clear();
    m_folderFiles.reset();
    m_entries.clear();
    m_index.reset();
    m_dirty = true;
    m_readable = false;
    m_scanned = false;
    m_indexStale = false; // what is held now is nothing of the new folder's
    m_unreadableReason.clear();
    m_saidEmpty = false;
}

void AddressBook::writeIndexSoon(bool afterQuiet)
{
    std::lock_guard guard(m_writerMutex);
    if (m_writer.joinable()) {
        if (!m_writerDone)
            return; // the write on its way takes what changed so far
        m_writer.join();
    }
    m_writerDone = false;
    const auto notBefore = afterQuiet ? m_lastWrite + m_quietPeriod : std::chrono::steady_clock::time_point();
    m_writer = std::thread([this, notBefore] {
        {
            std::unique_lock wait(m_writerMutex);
            m_writerWake.wait_until(wait, notBefore, [this] { return m_writeNow; });
        }
        {
            QMutexLocker lock(&m_mutex);
            if (m_indexStale)
                writeIndex();
            releaseSpentKeys();
        }
        std::lock_guard done(m_writerMutex);
        m_lastWrite = std::chrono::steady_clock::now();
        m_writerDone = true;
    });
}

void AddressBook::setIndexQuietPeriod(std::chrono::milliseconds period)
{
    std::lock_guard guard(m_writerMutex);
    m_quietPeriod = period;
}

void AddressBook::finishWriting()
{
    // Joined outside the guard: the write itself waits for the address book's lock,
    // which a caller of writeIndexSoon holds while it takes the guard.
    std::thread writer;
    {
        std::lock_guard guard(m_writerMutex);
        m_writeNow = true;
        writer = std::move(m_writer);
    }
    m_writerWake.notify_all();
    if (writer.joinable())
        writer.join();
    {
        QMutexLocker lock(&m_mutex);
        if (m_indexStale)
            writeIndex();
    }
    std::lock_guard guard(m_writerMutex);
    m_writeNow = false;
}

void AddressBook::handOffWriting()
{
    m_handOff = true;
    finishWriting();
}

AddressBook::~AddressBook()
{
    finishWriting();
    closeWatch();
    if (m_inotify >= 0)
        ::close(m_inotify);
}

AddressBook::People AddressBook::people()
{
    return people(KeysSeen());
}

AddressBook::People AddressBook::people(const KeysSeen &seen)
{
    QMutexLocker lock(&m_mutex);
    if (m_directory.isEmpty())
        return nullptr;
    releaseSpentKeys();
    m_keysSeen = seen ? &seen : nullptr;
    const bool readable = refresh();
    m_keysSeen = nullptr;
    if (!readable)
        return nullptr;
    if (m_dirty || !m_snapshot)
        buildSnapshot();
    return m_snapshot;
}

void AddressBook::buildSnapshot()
{
    auto made = std::make_shared<AddressBookSnapshot>();
    const AddressBookSnapshot *old = m_snapshot.get();
    const bool keyed = m_searchKey != nullptr;
    made->m_keyFunction = m_searchKey;

    // An entry without fresh texts has its part of the current snapshot.
    const auto oldPart = [&](const Entry &entry, const std::vector<quint32> &starts) {
        const AddressBookSnapshot::FileSpan &span = old->m_files[size_t(entry.span)];
        return std::pair(qsizetype(starts[size_t(span.firstPerson)]),
                         qsizetype(starts[size_t(span.firstPerson + span.cards->size())]));
    };
    // Each file's place first, so that the buffers are sized exactly (a large address
    // book would otherwise hold a third more than it needs after the doubling of each
    // buffer), then its part copied there: on several threads for a large folder,
    // where the copies from every file's own block are most of a first look-up's
    // wait after the reading.
    struct Place
    {
        quint32 ascii = 0, text = 0;
    };
    std::vector<Place> places(keyed ? m_entries.size() : 0);
    made->m_files.reserve(m_entries.size());
    qsizetype ascii = 0, text = 0;
    for (size_t e = 0; e < m_entries.size(); ++e) {
        const Entry &entry = m_entries[e];
        made->m_files.push_back({entry.cards, made->m_size});
        made->m_size += entry.cards->size();
        if (!keyed)
            continue;
        places[e] = {quint32(ascii), quint32(text)};
        if (entry.keys) {
            ascii += entry.keys->ascii.size();
            text += entry.keys->text.size();
        } else {
            const auto [asciiFrom, asciiTo] = oldPart(entry, old->m_asciiStarts);
            const auto [textFrom, textTo] = oldPart(entry, old->m_textStarts);
            ascii += asciiTo - asciiFrom;
            text += textTo - textFrom;
        }
    }
    char *asciiOut = nullptr, *textOut = nullptr;
    if (keyed) {
        made->m_ascii.resize(ascii);
        made->m_text.resize(text);
        asciiOut = made->m_ascii.data();
        textOut = made->m_text.data();
        made->m_asciiStarts.resize(size_t(made->m_size) + 1);
        made->m_textStarts.resize(size_t(made->m_size) + 1);
        made->m_asciiStarts.back() = quint32(ascii);
        made->m_textStarts.back() = quint32(text);
    }
    const auto copy = [&](size_t e) {
        Entry &entry = m_entries[e];
        const size_t first = size_t(made->m_files[e].firstPerson);
        if (keyed && entry.keys) {
            const Place place = places[e];
            for (qsizetype i = 0; i < entry.keys->count(); ++i) {
                made->m_asciiStarts[first + size_t(i)] = place.ascii + (i ? entry.keys->asciiEnd(i - 1) : 0);
                made->m_textStarts[first + size_t(i)] = place.text + (i ? entry.keys->textEnd(i - 1) : 0);
            }
            if (!entry.keys->ascii.isEmpty())
                std::memcpy(asciiOut + place.ascii, entry.keys->ascii.data(), size_t(entry.keys->ascii.size()));
            if (!entry.keys->text.isEmpty())
                std::memcpy(textOut + place.text, entry.keys->text.data(), size_t(entry.keys->text.size()));
        } else if (keyed) {
            const Place place = places[e];
            const AddressBookSnapshot::FileSpan &span = old->m_files[size_t(entry.span)];
            const auto [asciiFrom, asciiTo] = oldPart(entry, old->m_asciiStarts);
            const auto [textFrom, textTo] = oldPart(entry, old->m_textStarts);
            const quint32 asciiShift = place.ascii - quint32(asciiFrom);
            const quint32 textShift = place.text - quint32(textFrom);
            for (qsizetype i = 0; i < span.cards->size(); ++i) {
                made->m_asciiStarts[first + size_t(i)] = old->m_asciiStarts[size_t(span.firstPerson + i)] + asciiShift;
                made->m_textStarts[first + size_t(i)] = old->m_textStarts[size_t(span.firstPerson + i)] + textShift;
            }
            std::memcpy(asciiOut + place.ascii, old->m_ascii.constData() + asciiFrom, size_t(asciiTo - asciiFrom));
            std::memcpy(textOut + place.text, old->m_text.constData() + textFrom, size_t(textTo - textFrom));
        }
        entry.span = qsizetype(e);
    };
    constexpr size_t kChunk = 512;
    const size_t chunks = (m_entries.size() + kChunk - 1) / kChunk;
    forEachInParallel(
        chunks,
        [&](size_t chunk) {
            for (size_t e = chunk * kChunk; e < std::min(m_entries.size(), (chunk + 1) * kChunk); ++e)
                copy(e);
        },
        4, usableProcessors());
    if (keyed) {
        for (Entry &entry : m_entries) {
            if (entry.keys)
                m_spentKeys.push_back(std::move(entry.keys));
        }
    }
    m_snapshot = std::move(made);
    m_dirty = false;
}

void AddressBook::releaseSpentKeys()
{
    // In steps, so that a process that is ending does not wait for all of them.
    constexpr size_t kStep = 512;
    while (!m_spentKeys.empty() && !m_handOff.load())
        m_spentKeys.resize(m_spentKeys.size() - std::min(kStep, m_spentKeys.size()));
    if (m_spentKeys.empty())
        m_spentKeys.shrink_to_fit();
}

std::optional<AddressBook::Keys> AddressBook::currentKeysOf(const Entry &entry) const
{
    if (!m_searchKey)
        return std::nullopt;
    if (entry.keys) {
        Keys keys;
        keys.ascii = entry.keys->ascii;
        keys.text = entry.keys->text;
        keys.ends = entry.keys->ends;
        return keys;
    }
    const AddressBookSnapshot *snapshot = m_snapshot.get();
    if (!snapshot || !snapshot->hasSearchKeys(m_searchKey) || entry.span < 0
        || size_t(entry.span) >= snapshot->m_files.size() || snapshot->m_files[size_t(entry.span)].cards != entry.cards)
        return std::nullopt;
    const qsizetype first = snapshot->m_files[size_t(entry.span)].firstPerson;
    const qsizetype count = entry.cards->size();
    const quint32 asciiFrom = snapshot->m_asciiStarts[size_t(first)];
    const quint32 textFrom = snapshot->m_textStarts[size_t(first)];
    Keys keys;
    keys.storage.reserve(8 * count);
    for (qsizetype i = 1; i <= count; ++i) {
        const quint32 ends[2] = {snapshot->m_asciiStarts[size_t(first + i)] - asciiFrom,
                                 snapshot->m_textStarts[size_t(first + i)] - textFrom};
        keys.storage.append(reinterpret_cast<const char *>(ends), sizeof ends);
    }
    keys.ends = keys.storage;
    keys.ascii = QByteArrayView(snapshot->m_ascii).sliced(asciiFrom, snapshot->m_asciiStarts[size_t(first + count)] - asciiFrom);
    keys.text = QByteArrayView(snapshot->m_text).sliced(textFrom, snapshot->m_textStarts[size_t(first + count)] - textFrom);
    return keys;
}

bool AddressBook::holdsNoCardFile()
{
    return m_saidEmpty.load();
}

bool AddressBook::ensureFeed(QString &why)
{
    if (!m_feed && m_feedFailure.isNull()) {
        m_feed = m_feedFactory(why);
        if (!m_feed)
            m_feedFailure = why.isNull() ? QLatin1String("") : why;
    }
    if (!m_feed)
        why = m_feedFailure;
    return m_feed != nullptr;
}

bool AddressBook::refreshFeed()
{
    QString why;
    ensureFeed(why);
    // As with a folder's watch: a process that asks once reads the books once.
    if (m_feed && m_scanned && !m_feedFollowed) {
        m_feed->follow();
        m_feedFollowed = true;
    }
    scanAll(m_feed ? std::nullopt : std::optional<QString>(why));
    return m_readable;
}

bool AddressBook::refresh()
{
    if (m_feedFactory)
        return refreshFeed();
    // The folder is open only during a call: an open descriptor would keep a removed
    // folder's watch from ever telling so.
    QString why;
    const bool opened = m_isResource || openFolder(why);
    m_folderFiles = m_isResource ? nullptr : cardFiles();
    bool full = true;
    if (!m_isResource && opened) {
        if (m_watch >= 0) {
            std::vector<QByteArray> changed;
            if (readDirtyFromWatch(changed)) {
                full = false;
                for (const QByteArray &name : changed)
                    rescan(name);
            }
        }
        // A process that asks once (a command-line look-up) needs no watch: it is
        // opened on the second call, before that call's scan, so that no change falls
        // between the two.
        if (m_watch < 0 && m_scanned)
            openWatch();
    }
    if (full)
        scanAll(opened ? std::nullopt : std::optional<QString>(why));
    closeFolder();
    return m_readable;
}

bool AddressBook::openFolder(QString &why)
{
    closeFolder();
    m_folder = ::open(QFile::encodeName(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    return m_folder >= 0;
}

void AddressBook::closeFolder()
{
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
}

void AddressBook::scanAll(std::optional<QString> unopened)
{
    QString why = unopened.value_or(QString());
    const bool first = !m_scanned;
    if (first && !unopened && !m_indexFile.isEmpty())
        m_index = Index::Read(m_indexFile, m_directory, m_searchKeyVersion);
    std::optional<std::vector<QByteArray>> names;
    std::optional<Listed> listed;
    if (!unopened && !m_feed && !m_isResource && m_entries.empty() && !m_index)
        listed = loadAsListed(why);
    else if (!unopened)
        names = listCardFiles(why);
    m_readable = names.has_value() || listed.has_value();
    if (!m_readable)
        m_index.reset();
    if (!m_readable && why != m_unreadableReason) {
        SystemLog::Write(m_feedFactory ? QStringLiteral("OS X Contacts: the address book %@ cannot be read: %@")
                                       : QStringLiteral("OS X Contacts: the address book folder %@ cannot be read: %@"),
                         {m_directory, why});
    }
    m_unreadableReason = m_readable ? QString() : why;
    const bool empty = m_readable && (listed ? listed->listed == 0 : names->empty());
    if (empty && !m_saidEmpty)
        SystemLog::Write(m_feedFactory ? QStringLiteral("OS X Contacts: the address book %@ has no book to read")
                                       : QStringLiteral("OS X Contacts: the address book folder %@ holds no vCard file, "
                                                        "nor do its subfolders"),
                         {m_directory});
    m_saidEmpty = empty;
    if (!m_readable) {
        if (!m_entries.empty()) {
            m_entries.clear();
            m_dirty = true;
        }
        return;
    }
    m_scanned = true;
    bool allFromIndex = false;
    std::vector<Entry> entries = listed ? std::move(listed->entries) : checkedEntries(*names, allFromIndex);
    if (listed && !entries.empty())
        m_dirty = true; // every one read now
    if (entries.size() != m_entries.size())
        m_dirty = true; // a file went away
    m_entries = std::move(entries);
    if (first && !m_indexFile.isEmpty()) {
        if (!allFromIndex || m_index->size() != qsizetype(m_entries.size()))
            m_indexStale = true;
        m_index.reset();
        // Written beside the answer, not before it; finishWriting() (or the end of
        // the address book) waits for it, so a process that asks once still leaves it.
        if (m_indexStale)
            writeIndexSoon(false);
    } else if (m_dirty && !m_indexFile.isEmpty()) {
        // A process that stays (qel serve) keeps the index as fresh as its folder.
        m_indexStale = true;
        writeIndexSoon(true);
    }
}

std::vector<AddressBook::Entry> AddressBook::checkedEntries(const std::vector<QByteArray> &names, bool &allFromIndex)
{
    // Each file is checked against what is known of it (in memory, or in the index a
    // previous process wrote) and read only when it changed. m_entries is only read
    // meanwhile.
    struct Result
    {
        const Entry *known = nullptr;
        const Index::Record *kept = nullptr; // what the index of a previous process holds of it
        std::optional<Entry> fresh; // set when the file is new or changed
        bool present = true;
        bool fromIndex = false;
    };
    std::vector<Result> results(names.size());
    for (size_t i = 0, k = 0; i < names.size(); ++i) {
        while (k < m_entries.size() && m_entries[k].name < names[i])
            ++k;
        if (k < m_entries.size() && m_entries[k].name == names[i])
            results[i].known = &m_entries[k];
    }
    if (m_index) {
        const auto &records = m_index->records();
        for (size_t i = 0, k = 0; i < names.size(); ++i) {
            while (k < records.size() && records[k].first < QByteArrayView(names[i]))
                ++k;
            if (k < records.size() && records[k].first == QByteArrayView(names[i]))
                results[i].kept = &records[k].second;
        }
    }
    // One for the folder, shared by every card the index keeps no bytes of (a book's
    // bytes it keeps; see keptBytesOf).
    const std::shared_ptr<const CardFiles> files = m_index ? m_folderFiles : nullptr;
    const auto readOne = [&](size_t i) {
        Result &result = results[i];
        const QByteArray &name = names[i];
        const Index::Record *kept = result.kept;
        if (!result.known && !kept) {
            result.fresh = load(name, Stamp());
            result.present = result.fresh.has_value();
            return;
        }
        const std::optional<Stamp> stamp = stampOf(name);
        if (!stamp) {
            result.present = false;
            return;
        }
        if (result.known && result.known->stamp == *stamp)
            return;
        // A file the index keeps no bytes of (a folder's: the file itself has them) is
        // read as new where the index has no search texts of this version.
        const bool bytesKept = kept && (!kept->people.isEmpty() || kept->count == 0);
        if (kept && kept->stamp == *stamp && (bytesKept || kept->keys || !m_searchKey)) {
            // Taken as it stands: the people are read (from the index, or from the
            // file if it is still the same) only when asked for, the search texts (of
            // this version) are used as they are.
            Entry entry;
            entry.name = name;
            entry.stamp = *stamp;
            if (bytesKept)
                entry.cards = std::make_shared<const AddressBookSnapshot::Cards>(m_index->bytes(), kept->people, kept->count,
                                                                                 displayName(name));
            else
                entry.cards = std::make_shared<const AddressBookSnapshot::Cards>(files, name, *stamp, kept->count);
            if (kept->keys && m_searchKey) {
                entry.keys = std::make_unique<Keys>(*kept->keys);
                entry.keys->index = m_index->bytes();
            }
            else if (!m_searchKey)
                entry.keys = std::make_unique<Keys>();
            else
                entry.keys = keysOf(searchedPeopleOf(*entry.cards, name));
            result.fresh = std::move(entry);
            // Texts made here (the index had none of this version) are kept for the next process.
            result.fromIndex = kept->keys.has_value() || !m_searchKey || m_searchKeyVersion.isEmpty();
            return;
        }
        result.fresh = load(name, *stamp);
        result.present = result.fresh.has_value();
    };
    forEachInParallel(names.size(), [&](size_t i) {
        readOne(i);
        showKeys(results[i].fresh);
    });

    std::vector<Entry> entries;
    entries.reserve(names.size());
    allFromIndex = m_index != nullptr;
    for (Result &result : results) {
        if (!result.present) {
            allFromIndex = false;
            continue;
        }
        if (result.fresh) {
            allFromIndex = allFromIndex && result.fromIndex;
            entries.push_back(std::move(*result.fresh));
            m_dirty = true;
        } else {
            entries.push_back(std::move(*const_cast<Entry *>(result.known)));
        }
    }
    return entries;
}

void AddressBook::showKeys(const std::optional<Entry> &entry) const
{
    if (m_keysSeen && entry && entry->keys)
        (*m_keysSeen)(*entry->keys);
}

std::optional<AddressBook::Listed> AddressBook::loadAsListed(QString &why)
{
    // The names come in batches; the loading threads start once there is a batch, so
    // a small folder is read on this thread alone. This thread lists, then sorts the
    // names while the others read, then reads with them.
    constexpr size_t kBatch = 64;
    struct Batch
    {
        std::vector<QByteArray> names;
        std::vector<std::optional<Entry>> loaded;
    };
    std::deque<Batch> batches; // grows at its end only: a batch being read stays where it is
    std::mutex lock;
    std::condition_variable more;
    size_t next = 0;
    bool done = false;
    const auto work = [&] {
        for (;;) {
            Batch *batch = nullptr;
            {
                std::unique_lock wait(lock);
                more.wait(wait, [&] { return next < batches.size() || done; });
                if (next == batches.size())
                    return;
                batch = &batches[next++];
            }
            batch->loaded.resize(batch->names.size());
            for (size_t i = 0; i < batch->names.size(); ++i) {
                batch->loaded[i] = load(batch->names[i], Stamp());
                showKeys(batch->loaded[i]);
            }
        }
    };
    std::vector<std::thread> workers;
    Batch filling;
    const auto hand = [&] {
        {
            std::lock_guard guard(lock);
            batches.push_back(std::move(filling));
        }
        filling = Batch();
        more.notify_one();
        if (workers.empty()) {
            for (unsigned t = 1; t < loadingThreads(); ++t)
                workers.emplace_back(work);
        }
    };
    const std::optional<std::vector<QByteArray>> listing = listCardFiles(why, [&](QByteArray name) {
        filling.names.push_back(std::move(name));
        if (filling.names.size() == kBatch)
            hand();
    });
    if (!filling.names.empty()) {
        std::lock_guard guard(lock);
        batches.push_back(std::move(filling));
    }
    {
        std::lock_guard guard(lock);
        done = true;
    }
    more.notify_all();
    // The batches' names stay as they are from here on: only what was read of them is
    // written meanwhile.
    // Every batch but the last is full: name `at` is name at % kBatch of batch at / kBatch.
    size_t count = 0;
    for (const Batch &batch : batches)
        count += batch.names.size();
    const std::vector<size_t> order =
        nameOrder(count, [&](size_t at) { return QByteArrayView(batches[at / kBatch].names[at % kBatch]); });
    work();
    for (std::thread &worker : workers)
        worker.join();
    if (!listing)
        return std::nullopt;
    Listed listed;
    listed.listed = order.size();
    listed.entries.reserve(order.size());
    for (const size_t at : order) {
        std::optional<Entry> &loaded = batches[at / kBatch].loaded[at % kBatch];
        if (loaded)
            listed.entries.push_back(std::move(*loaded));
    }
    return listed;
}

std::optional<std::vector<QByteArray>> AddressBook::listCardFiles(QString &why,
                                                                  const std::function<void(QByteArray)> &listed)
{
    std::vector<QByteArray> names;
    if (m_feed) {
        const std::optional<std::vector<AddressBookFeed::Book>> books = m_feed->books(why);
        if (!books)
            return std::nullopt;
        m_feedStamps.clear();
        for (const AddressBookFeed::Book &book : *books) {
            // A revision is text of the service's; its checksum stands in for a file's times.
            Stamp stamp;
            stamp.size = book.revision.size();
            stamp.modified = qint64(IndexChecksum(book.revision));
            m_feedStamps[book.name] = stamp;
            names.push_back(book.name);
        }
        sortNames(names);
        return names;
    }
    if (m_isResource) {
        const QDir dir(m_directory);
        if (!dir.exists()) {
            why = QStringLiteral("not found");
            return std::nullopt;
        }
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            if (isCardFile(name.toUtf8()))
                names.push_back(name.toUtf8());
        return names;
    }
    // The cards directly in the folder, and those of every collection one level down
    // (the layout of vdirsyncer and khard: <folder>/<collection>/<uid>.vcf).
    std::vector<QByteArray> collections;
    const auto cards = [&listed](std::vector<QByteArray> &into, const QByteArray &prefix) {
        return [&into, &listed, prefix](const struct dirent *entry) {
            if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                return; // the file's own type is checked when it is opened for the others
            const QByteArrayView name(entry->d_name);
            if (!isCardFile(name))
                return;
            QByteArray path = prefix.isEmpty() ? name.toByteArray() : prefix + name.toByteArray();
            if (listed)
                listed(std::move(path));
            else
                into.push_back(std::move(path));
        };
    };
    const auto cardsHere = cards(names, QByteArray());
    if (!readFolder(m_folder, [&](const struct dirent *entry) {
            if (isCollection(m_folder, entry))
                collections.emplace_back(entry->d_name);
            else
                cardsHere(entry);
        })) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    for (const QByteArray &collection : collections) {
        const int folder = ::openat(m_folder, collection.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue; // gone meanwhile, or not the user's to read: the rest is read
        readFolder(folder, cards(names, collection + '/'));
        ::close(folder);
    }
    sortNames(names);
    return names;
}

void AddressBook::rescan(const QByteArray &fileName)
{
    if (!isCardFile(fileName))
        return;
    const auto known = std::lower_bound(m_entries.begin(), m_entries.end(), fileName,
                                        [](const Entry &entry, const QByteArray &name) { return entry.name < name; });
    const bool isKnown = known != m_entries.end() && known->name == fileName;
    const std::optional<Stamp> stamp = stampOf(fileName);
    std::optional<Entry> fresh;
    if (stamp && !(isKnown && known->stamp == *stamp))
        fresh = load(fileName, *stamp);
    else if (stamp)
        return; // unchanged
    if (!fresh) {
        if (!isKnown)
            return;
        m_entries.erase(known);
    } else if (isKnown) {
        *known = std::move(*fresh);
    } else {
        m_entries.insert(known, std::move(*fresh));
    }
    m_dirty = true;
    m_indexStale = true;
    if (!m_indexFile.isEmpty())
        writeIndexSoon(true);
}

std::unique_ptr<AddressBook::Keys> AddressBook::keysOf(const QList<AddressBookPerson> &people) const
{
    auto keys = std::make_unique<Keys>();
    if (!m_searchKey)
        return keys;
    // Made in buffers the loading thread keeps from card to card, then copied into one
    // block for the three: one allocation a file, for a folder of one-card files.
    thread_local QByteArray ascii, text, ends;
    ascii.resize(0);
    text.resize(0);
    ends.resize(0);
    for (const AddressBookPerson &person : people) {
        m_searchKey(person, ascii, text);
        const quint32 end[2] = {quint32(ascii.size()), quint32(text.size())};
        ends.append(reinterpret_cast<const char *>(end), sizeof end);
    }
    keys->storage = QByteArray(ascii.size() + text.size() + ends.size(), Qt::Uninitialized);
    char *at = keys->storage.data();
    for (const QByteArray *part : {&ascii, &text, &ends}) {
        if (!part->isEmpty())
            std::memcpy(at, part->constData(), size_t(part->size()));
        at += part->size();
    }
    const QByteArrayView all(keys->storage);
    keys->ascii = all.first(ascii.size());
    keys->text = all.sliced(ascii.size(), text.size());
    keys->ends = all.sliced(ascii.size() + text.size());
    // A file of very many people leaves no lasting block behind.
    for (QByteArray *part : {&ascii, &text, &ends}) {
        if (part->capacity() > (1 << 20))
            *part = QByteArray();
    }
    return keys;
}

std::optional<AddressBook::Entry> AddressBook::load(const QByteArray &fileName, Stamp stamp) const
{
    Entry entry;
    entry.name = fileName;
    QByteArray bytes;
    // The bytes of a folder's file read for its search texts are not kept: a search
    // that delivers one of its people reads the file again. Meanwhile they are in a
    // buffer the loading thread keeps, which spares a large folder's first load an
    // allocation and fresh memory for every card.
    thread_local QByteArray buffer;
    const bool bytesStayInFile = m_searchKey && m_folderFiles && !m_feed && !m_isResource;
    QString error;
    ++m_filesRead;
    if (m_feed) {
        if (stamp.size < 0) {
            const std::optional<Stamp> known = stampOf(fileName);
            if (!known)
                return std::nullopt;
            stamp = *known;
        }
        std::optional<QByteArray> cards = m_feed->cardsOf(fileName, error);
        if (!cards) {
            // Left out, not kept empty: the next call asks for the book again.
            SystemLog::Write(QStringLiteral("OS X Contacts: could not read %@: %@"), {displayName(fileName), error});
            return std::nullopt;
        }
        bytes = std::move(*cards);
    } else if (m_isResource) {
        if (stamp.size < 0) {
            const std::optional<Stamp> known = stampOf(fileName);
            if (!known)
                return std::nullopt;
            stamp = *known;
        }
        QFile in(m_directory + QLatin1Char('/') + QString::fromUtf8(fileName));
        if (in.open(QIODevice::ReadOnly))
            bytes = in.readAll();
        else
            error = in.errorString();
    } else {
        // Plain system calls, relative to the folder: QFile's own bookkeeping and a
        // walk of the whole path cost more than the read for the small files of a
        // large folder. Not blocking, so that a FIFO of a card's name cannot stall it.
        const int fd = ::openat(m_folder, fileName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd < 0) {
            if (errno == ENOENT)
                return std::nullopt; // gone since the folder was listed
            error = QString::fromLocal8Bit(std::strerror(errno));
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return std::nullopt;
        } else if (st.st_size > m_maxFileBytes) {
            ::close(fd);
            stamp = stampOfStat(st);
            error = QStringLiteral("the file is larger than %1 bytes").arg(m_maxFileBytes);
        } else {
            stamp = stampOfStat(st);
            readWhole(fd, stamp.size, bytesStayInFile ? buffer : bytes, error);
            ::close(fd);
        }
    }
    entry.stamp = stamp;
    if (!error.isNull()) {
        SystemLog::Write(QStringLiteral("OS X Contacts: could not read %@: %@"), {displayName(fileName), error});
        entry.keys = keysOf({});
        entry.cards = std::make_shared<const AddressBookSnapshot::Cards>(QList<AddressBookPerson>(), std::move(bytes));
    } else if (m_searchKey) {
        // Read as far as the search texts need; a person is read whole only when a
        // search delivers it (most of a large folder never is).
        const QList<AddressBookPerson> searched =
            VCardReader::ReadFile(bytesStayInFile ? buffer : bytes, fileName, true, VCardReader::Detail::Searched);
        entry.keys = keysOf(searched);
        if (bytesStayInFile)
            entry.cards = std::make_shared<const AddressBookSnapshot::Cards>(m_folderFiles, fileName, stamp, searched.size());
        else
            entry.cards = std::make_shared<const AddressBookSnapshot::Cards>(std::move(bytes), searched.size(),
                                                                             displayName(fileName));
    } else {
        QList<AddressBookPerson> people = VCardReader::ReadFile(bytes, fileName);
        entry.keys = keysOf(people);
        entry.cards = std::make_shared<const AddressBookSnapshot::Cards>(std::move(people), std::move(bytes));
    }
    if (buffer.capacity() > (1 << 20))
        buffer = QByteArray(); // a very large file leaves no lasting block behind
    return entry;
}

namespace {

// A folder's card files, read again while their stamps hold.
class FolderCardFiles : public CardFiles
{
public:
    FolderCardFiles(QByteArray folder, qint64 limit) : m_folder(std::move(folder)), m_limit(limit) {}
    std::optional<QByteArray> read(const QByteArray &fileName, const CardFileStamp &stamp) const override
    {
        const int fd = ::open((m_folder + '/' + fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return std::nullopt;
        struct stat st {};
        std::optional<QByteArray> bytes;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && stampOfStat(st) == stamp && st.st_size <= m_limit) {
            QString error;
            bytes.emplace();
            readWhole(fd, st.st_size, *bytes, error);
            if (!error.isNull() || bytes->size() != st.st_size)
                bytes.reset();
        }
        ::close(fd);
        return bytes;
    }

private:
    const QByteArray m_folder;
    const qint64 m_limit;
};

} // namespace

std::shared_ptr<const CardFiles> AddressBook::cardFiles() const
{
    return std::make_shared<const FolderCardFiles>(QFile::encodeName(m_directory), m_maxFileBytes);
}

std::optional<AddressBook::Stamp> AddressBook::stampOf(const QByteArray &fileName) const
{
    if (m_feedFactory) {
        const auto known = m_feedStamps.find(fileName);
        return known == m_feedStamps.end() ? std::nullopt : std::optional<Stamp>(known->second);
    }
    if (m_isResource) {
        const QFileInfo info(m_directory + QLatin1Char('/') + QString::fromUtf8(fileName));
        if (!info.isFile())
            return std::nullopt;
        Stamp stamp;
        stamp.size = info.size();
        stamp.modified = info.lastModified().toMSecsSinceEpoch();
        return stamp;
    }
    struct stat st {};
    if (m_folder < 0 || ::fstatat(m_folder, fileName.constData(), &st, 0) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return stampOfStat(st);
}

void AddressBook::openWatch()
{
    if (m_inotify < 0)
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return; // without inotify every call compares the files' stamps
    constexpr uint32_t events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                                | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    const QByteArray root = QFile::encodeName(m_directory);
    m_watch = inotify_add_watch(m_inotify, root.constData(), events);
    if (m_watch < 0 || m_folder < 0)
        return;
    // Each collection is watched too; one added or removed shows in the folder's own watch.
    readFolder(m_folder, [&](const struct dirent *entry) {
        if (!isCollection(m_folder, entry))
            return;
        const int watch = inotify_add_watch(m_inotify, (root + '/' + entry->d_name).constData(), events | IN_DONT_FOLLOW);
        if (watch >= 0)
            m_collectionWatches.insert(watch, QByteArray(entry->d_name));
    });
}

void AddressBook::closeWatch()
{
    if (m_inotify >= 0) {
        if (m_watch >= 0)
            inotify_rm_watch(m_inotify, m_watch);
        for (auto it = m_collectionWatches.cbegin(); it != m_collectionWatches.cend(); ++it)
            inotify_rm_watch(m_inotify, it.key());
    }
    m_collectionWatches.clear();
    m_watch = -1;
}

bool AddressBook::readDirtyFromWatch(std::vector<QByteArray> &changed)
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
            const auto collection = m_collectionWatches.constFind(event->wd);
            const bool inCollection = collection != m_collectionWatches.cend();
            if (event->mask & IN_Q_OVERFLOW) {
                complete = false; // lost events
            } else if (!inCollection && event->wd != m_watch) {
                continue; // the last word of a watch taken down before
            } else if (!inCollection && event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                closeWatch(); // the folder itself went away: watch it again when it is back
                complete = false;
            } else if (!inCollection && event->mask & IN_ISDIR && event->len > 0 && event->name[0] == '.') {
                continue; // a hidden folder is no collection
            } else if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF) || event->len == 0
                       || (!inCollection && event->mask & IN_ISDIR)) {
                // A collection came or went, or a folder changed itself: all is read
                // again, and watched as it is now.
                closeWatch();
                complete = false;
            } else {
                changed.emplace_back(inCollection ? *collection + '/' + event->name : QByteArray(event->name));
            }
        }
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return complete;
}

void AddressBook::setSearchKeyFunction(SearchKeyFunction function, const QByteArray &version)
{
    QMutexLocker lock(&m_mutex);
    if (m_searchKey == function && m_searchKeyVersion == version)
        return;
    m_searchKey = function;
    m_searchKeyVersion = function ? version : QByteArray();
    for (Entry &entry : m_entries)
        entry.keys = keysOf(searchedPeopleOf(*entry.cards, entry.name));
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
    if (m_feedFactory)
        return saveToFeed();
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
        QString why;
        if (m_readable && openFolder(why))
            rescan(QFile::encodeName(fileName)); // seen at once, not only when its inotify event is read
        closeFolder();
    }
    m_pending = failed;
    return failed.isEmpty();
}

bool AddressBook::saveToFeed()
{
    QString why;
    const bool made = ensureFeed(why);
    QList<AddressBookPerson> failed;
    for (const AddressBookPerson &person : std::as_const(m_pending)) {
        if (!made || !m_feed->add(VCardWriter::Write(person), why)) {
            SystemLog::Write(QStringLiteral("OS X Contacts: could not add %@ to the address book %@: %@"),
                             {person.uniqueId(), m_directory, why});
            failed.append(person);
        }
    }
    m_pending = failed;
    return failed.isEmpty();
}

} // namespace Qel

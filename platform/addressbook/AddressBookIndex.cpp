#include "platform/addressbook/AddressBookIndex.h"

#include "platform/SystemLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

using namespace AddressBookIndexFormat;

quint64 AddressBook::IndexChecksum(QByteArrayView bytes)
{
    // Four lanes of multiply-and-rotate over 8-byte words, folded at the end: fast
    // enough to check a large index whole on every start, and the same in every
    // process (a hash seeded per process would reject every index another wrote).
    constexpr quint64 kPrime = 0x9E3779B97F4A7C15ull;
    quint64 lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    const auto mix = [](quint64 lane, quint64 word) {
        lane ^= word;
        lane *= kPrime;
        return (lane << 31) | (lane >> 33);
    };
    for (; end - at >= 32; at += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            quint64 word;
            std::memcpy(&word, at + 8 * lane, 8);
            lanes[lane] = mix(lanes[lane], word);
        }
    }
    quint64 hash = quint64(bytes.size());
    for (const quint64 lane : lanes)
        hash = mix(hash, lane);
    for (; at < end; ++at)
        hash = mix(hash, quint64(quint8(*at)));
    return hash ^ (hash >> 29);
}

QString AddressBook::IndexFileOf(const QString &directory, const QString &cacheDirectory)
{
    if (cacheDirectory.isEmpty())
        return {};
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(QDir(directory).absolutePath())),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(32);
    return cacheDirectory + QStringLiteral("/addressbook-") + QString::fromLatin1(key) + QStringLiteral(".index");
}

QByteArrayView AddressBook::keptBytesOf(const Entry &entry) const
{
    return m_feedFactory ? entry.cards->source() : QByteArrayView();
}

void AddressBook::writeIndex()
{
    m_indexStale = false;
    if (m_indexFile.isEmpty() || !m_readable)
        return;
    // Once the process is ending, the rest of this write goes on in a child: a copy of
    // this thread holding this lock, so the cards it reads stay as they are. True in
    // the process that ends; the child writes, touching nothing else, and exits.
    bool inChild = false;
    const auto handedOff = [&] {
        if (inChild || !m_handOff.load())
            return false;
        const pid_t child = ::fork();
        if (child != 0)
            return child > 0; // no child: written here
        inChild = true;
        // A session of its own: whoever ends the process's group as the process ends
        // (a supervisor, a time-out wrapper) must not end the write with it.
        ::setsid();
        ::alarm(30); // one that cannot finish does not linger
        // Not the process's output: whoever reads it to its end must not wait for this.
        if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        return false;
    };
    if (handedOff())
        return;
    // Each file's search texts first, so that the one buffer for the whole index is
    // sized exactly: growing a buffer of megabytes copies all of it each time.
    std::vector<std::optional<Keys>> keys;
    keys.reserve(m_entries.size());
    qsizetype size = kHeaderSize + 64 + 2 * (m_directory.size() + m_searchKeyVersion.size());
    for (const Entry &entry : m_entries) {
        if (keys.size() % 512 == 511 && handedOff())
            return;
        keys.push_back(currentKeysOf(entry));
        const std::optional<Keys> &held = keys.back();
        size += 80 + entry.name.size() + keptBytesOf(entry).size()
            + (held ? held->ascii.size() + held->text.size() + held->ends.size() : 0);
    }
    IndexWriter out;
    out.reserve(size);
    out.skip(kHeaderSize);
    out.text(m_directory);
    out.bytes(m_searchKey ? m_searchKeyVersion : QByteArray());
    out.u32(quint32(m_entries.size()));
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i % 512 == 511 && handedOff())
            return;
        const Entry &entry = m_entries[i];
        out.bytes(entry.name);
        out.u64(quint64(entry.stamp.size));
        out.u64(quint64(entry.stamp.modified));
        out.u64(quint64(entry.stamp.changed));
        out.u64(entry.stamp.inode);
        // A book's own bytes (a copy, where writing each person out cost a first run
        // more than reading the whole folder); none of a card file, which has them.
        out.u32(quint32(entry.cards->size()));
        out.bytes(keptBytesOf(entry));
        out.bytes(keys[i] ? keys[i]->ascii : QByteArrayView());
        out.bytes(keys[i] ? keys[i]->text : QByteArrayView());
        out.bytes(keys[i] ? keys[i]->ends : QByteArrayView());
    }
    QByteArray &bytes = out.out();
    const QByteArrayView payload = QByteArrayView(bytes).sliced(kHeaderSize);
    const quint32 format = kIndexFormat, reserved = 0;
    const quint64 payloadSize = quint64(payload.size()), checksum = IndexChecksum(payload);
    std::memcpy(bytes.data(), kIndexMagic, sizeof kIndexMagic);
    std::memcpy(bytes.data() + 8, &format, 4);
    std::memcpy(bytes.data() + 12, &reserved, 4);
    std::memcpy(bytes.data() + 16, &payloadSize, 8);
    std::memcpy(bytes.data() + 24, &checksum, 8);

    const QString folder = QFileInfo(m_indexFile).absolutePath();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Written beside it and renamed into its place: a reader sees the old index or
    // the new one, and a link in its place is replaced, never written through. Not
    // synced to disk: one cut short by a crash is only ignored and written again.
    // mkstemp makes the file the user's alone (0600): it holds the user's people.
    QByteArray temporary = QFile::encodeName(m_indexFile) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    QString error;
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        for (qsizetype written = 0; written < bytes.size() && error.isNull();) {
            const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno != EINTR)
                error = QString::fromLocal8Bit(std::strerror(errno));
            else if (n > 0)
                written += n;
        }
        if (::close(fd) != 0 && error.isNull())
            error = QString::fromLocal8Bit(std::strerror(errno));
        if (error.isNull() && ::rename(temporary.constData(), QFile::encodeName(m_indexFile).constData()) != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
        if (!error.isNull())
            ::unlink(temporary.constData());
    }
    if (inChild)
        ::_exit(error.isNull() ? 0 : 1); // nothing to say it to, and nothing else to do
    if (!error.isNull())
        SystemLog::Write(QStringLiteral("OS X Contacts: could not write the index %@: %@"), {m_indexFile, error});
    else
        removeIndexesOfGoneFolders();
}

void AddressBook::removeIndexesOfGoneFolders() const
{
    const QString cache = QFileInfo(m_indexFile).absolutePath();
    const QStringList indexes = QDir(cache).entryList({QStringLiteral("addressbook-*.index")}, QDir::Files | QDir::Hidden);
    for (const QString &name : indexes) {
        const QString path = cache + QLatin1Char('/') + name;
        if (path == m_indexFile)
            continue;
        // Only the header and the folder's path are read: enough to know whose it is.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        QByteArray head(kHeaderSize + 4 + 8192, Qt::Uninitialized);
        struct stat st {};
        const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        const ssize_t n = own ? ::read(fd, head.data(), size_t(head.size())) : -1;
        ::close(fd);
        if (n < kHeaderSize || std::memcmp(head.constData(), kIndexMagic, sizeof kIndexMagic) != 0)
            continue;
        IndexReader in(QByteArrayView(head).first(n).sliced(kHeaderSize));
        const QString folder = in.text();
        // The name must be the one that folder's index has: a damaged header never
        // makes another index go.
        // A feed's index is named by a label, not a path: it stays.
        if (!in.ok() || !folder.startsWith(QLatin1Char('/')) || IndexFileOf(folder, cache) != path
            || QFileInfo::exists(folder))
            continue;
        ::unlink(QFile::encodeName(path).constData());
    }
}

} // namespace Qel

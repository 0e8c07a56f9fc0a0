#pragma once

// The address book's index file: its format, its writer and reader, and the index a
// previous process left (AddressBook::Index). Internal to the address book.

#include "platform/addressbook/AddressBook.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel::AddressBookIndexFormat {

// The index file: a header, then a payload of the folder's path and, for each card
// file, its name, stamp, the number of its people, the book's own bytes where the
// cards come from a feed (a card file is read again instead, while its stamp holds;
// either is parsed only for the people a search delivers), and its search texts. Every number
// is 32 or 64 bits in the machine's order (the index never leaves the machine), every
// text UTF-16 padded to four bytes.
inline constexpr char kIndexMagic[8] = {'Q', 'E', 'L', 'A', 'B', 'I', 'D', 'X'};
// Raised whenever the same bytes would read as other people (a change to VCardReader),
// since the people are read again from the bytes an index holds.
inline constexpr quint32 kIndexFormat = 5; // 5: no bytes of card files; 4: their bytes, not their people
inline constexpr qsizetype kHeaderSize = 32; // magic, format, reserved, payload size, checksum
inline constexpr quint32 kAbsent = 0xFFFFFFFFu;
// No card is shorter ("BEGIN:VCARD", "END:VCARD"): a damaged count is seen as one.
inline constexpr qsizetype kLeastCardBytes = 16;

// Writes into one buffer by plain copies (an index holds a few appends per card file,
// for tens of thousands of files).
class IndexWriter
{
public:
    void u32(quint32 value) { put(&value, sizeof value); }
    void u64(quint64 value) { put(&value, sizeof value); }
    void bytes(QByteArrayView bytes)
    {
        u32(quint32(bytes.size()));
        put(bytes.data(), bytes.size());
        pad();
    }
    void text(const QString &text)
    {
        if (text.isNull())
            return u32(kAbsent);
        u32(quint32(text.size()));
        put(text.utf16(), text.size() * qsizetype(sizeof(char16_t)));
        pad();
    }
    // Room for `bytes` in all, so that nothing is copied again as the buffer fills.
    void reserve(qsizetype bytes) { room(bytes - m_size); }
    // Sets the first `bytes` aside (the header, filled in later).
    void skip(qsizetype bytes)
    {
        room(bytes);
        std::memset(m_out.data() + m_size, 0, size_t(bytes));
        m_size += bytes;
    }
    // What was written, the buffer cut to it.
    QByteArray &out()
    {
        m_out.resize(m_size);
        return m_out;
    }
    qsizetype size() const { return m_size; }

private:
    void room(qsizetype more)
    {
        if (m_size + more > m_out.size())
            m_out.resize(std::max(m_size + more, 2 * m_out.size()));
    }
    void put(const void *data, qsizetype length)
    {
        room(length);
        if (length > 0)
            std::memcpy(m_out.data() + m_size, data, size_t(length));
        m_size += length;
    }
    void pad()
    {
        const qsizetype padding = (4 - m_size % 4) % 4;
        room(padding);
        std::memset(m_out.data() + m_size, 0, size_t(padding));
        m_size += padding;
    }
    QByteArray m_out;
    qsizetype m_size = 0;
};

// Reads what IndexWriter wrote, checking every length against what is left; once
// anything does not fit, every later read fails too.
class IndexReader
{
public:
    explicit IndexReader(QByteArrayView bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_end; }

    quint32 u32() { return scalar<quint32>(); }
    quint64 u64() { return scalar<quint64>(); }
    QByteArrayView bytes()
    {
        const quint32 length = u32();
        const char *start = take(padded(qsizetype(length)));
        return start ? QByteArrayView(start, length) : QByteArrayView();
    }
    QString text()
    {
        const quint32 length = u32();
        if (!m_ok || length == kAbsent)
            return {};
        const char *start = take(padded(qsizetype(length) * qsizetype(sizeof(char16_t))));
        return start ? QString(reinterpret_cast<const QChar *>(start), qsizetype(length)) : QString();
    }

private:
    template<typename T>
    T scalar()
    {
        T value{};
        if (const char *start = take(sizeof(T)))
            std::memcpy(&value, start, sizeof(T));
        return value;
    }
    static qsizetype padded(qsizetype length) { return (length + 3) & ~qsizetype(3); }
    const char *take(qsizetype length)
    {
        if (!m_ok || length < 0 || length > m_end - m_at) {
            m_ok = false;
            return nullptr;
        }
        const char *start = m_at;
        m_at += length;
        return start;
    }

    const char *m_at;
    const char *m_end;
    bool m_ok = true;
};

} // namespace Qel::AddressBookIndexFormat

namespace Qel {

using namespace AddressBookIndexFormat;

// The cards a previous process kept for this folder, checked whole as it is read.
class AddressBook::Index
{
public:
    struct Record
    {
        Stamp stamp;
        QByteArrayView people; // a book's bytes, parsed when first asked for; empty for a card file
        quint32 count = 0;
        // The search texts, when the index has them for every person of the record.
        std::optional<Keys> keys;
    };

    // Nothing when the file is missing, not the user's own, written by another format
    // or for another folder, cut short or damaged.
    static std::unique_ptr<Index> Read(const QString &path, const QString &directory, const QByteArray &keyVersion)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        auto index = std::make_unique<Index>();
        const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= kHeaderSize;
        // Mapped, not copied, its pages taken in at once (the checksum reads them all
        // anyway) rather than one fault at a time. Every writer replaces the file by
        // renaming, so a mapped one never changes under us.
        void *mapped = own ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (mapped == MAP_FAILED)
            return nullptr;
        auto mapping = std::make_shared<Mapping>(mapped, size_t(st.st_size));
        index->m_bytes = std::shared_ptr<const QByteArray>(mapping, &mapping->bytes);
        if (!index->parse(directory, keyVersion))
            return nullptr;
        return index;
    }

    // The records in name order, as the index holds them.
    const std::vector<std::pair<QByteArrayView, Record>> &records() const { return m_records; }
    qsizetype size() const { return qsizetype(m_records.size()); }

    // The buffer every record's views point into; kept alive by what is read from it.
    const std::shared_ptr<const QByteArray> &bytes() const { return m_bytes; }

private:
    bool parse(const QString &directory, const QByteArray &keyVersion)
    {
        const QByteArrayView all(*m_bytes);
        IndexReader header(all.first(kHeaderSize));
        if (std::memcmp(all.data(), kIndexMagic, sizeof kIndexMagic) != 0)
            return false;
        header.u64(); // the magic
        const quint32 format = header.u32();
        header.u32();
        const quint64 payloadSize = header.u64();
        const quint64 checksum = header.u64();
        const QByteArrayView payload = all.sliced(kHeaderSize);
        if (format != kIndexFormat || payloadSize != quint64(payload.size()) || checksum != IndexChecksum(payload))
            return false;
        IndexReader in(payload);
        if (in.text() != directory)
            return false;
        // Search texts of another version (or of none) are not taken, the people are.
        const QByteArrayView writtenVersion = in.bytes();
        const bool keysFit = !keyVersion.isEmpty() && writtenVersion == keyVersion;
        const quint32 count = in.u32();
        if (!in.ok() || qsizetype(count) > payload.size() / 32)
            return false;
        m_records.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            const QByteArrayView name = in.bytes();
            Record record;
            record.stamp.size = qint64(in.u64());
            record.stamp.modified = qint64(in.u64());
            record.stamp.changed = qint64(in.u64());
            record.stamp.inode = in.u64();
            record.count = in.u32();
            record.people = in.bytes();
            Keys keys;
            keys.ascii = in.bytes();
            keys.text = in.bytes();
            keys.ends = in.bytes();
            if (!in.ok() || qsizetype(record.count) > std::max<qsizetype>(record.people.size(), record.stamp.size) / kLeastCardBytes)
                return false;
            if (keysFit && keys.ends.size() == 8 * qsizetype(record.count) && keys.valid())
                record.keys = keys;
            // Written in name order; found by walking it beside the folder's names.
            if (!m_records.empty() && !(m_records.back().first < name))
                return false;
            m_records.emplace_back(name, record);
        }
        return in.atEnd();
    }

    // The file's pages, for as long as anything read from them lives.
    struct Mapping
    {
        Mapping(void *at, size_t size) : at(at), size(size), bytes(QByteArray::fromRawData(static_cast<const char *>(at), qsizetype(size))) {}
        ~Mapping() { ::munmap(at, size); }
        void *at;
        size_t size;
        QByteArray bytes; // never copied out: a copy would outlive the pages
    };

    std::shared_ptr<const QByteArray> m_bytes;
    std::vector<std::pair<QByteArrayView, Record>> m_records; // views into m_bytes
};


} // namespace Qel

#pragma once

// The address book's index file: its format, its writer and reader, and the index a
// previous process left (AddressBook::Index). Internal to the address book.

#include "platform/addressbook/AddressBook.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel::AddressBookIndexFormat {

// The index file: a header, then a payload of the folder's path and, for each card
// file, its name, stamp and people. Every number is 32 or 64 bits in the machine's
// order (the index never leaves the machine), every text UTF-16 padded to four bytes.
inline constexpr char kIndexMagic[8] = {'Q', 'E', 'L', 'A', 'B', 'I', 'D', 'X'};
inline constexpr quint32 kIndexFormat = 3; // 3: each person's FN
inline constexpr qsizetype kHeaderSize = 32; // magic, format, reserved, payload size, checksum
inline constexpr quint32 kAbsent = 0xFFFFFFFFu;


class IndexWriter
{
public:
    void u32(quint32 value) { m_out.append(reinterpret_cast<const char *>(&value), sizeof value); }
    void u64(quint64 value) { m_out.append(reinterpret_cast<const char *>(&value), sizeof value); }
    void bytes(QByteArrayView bytes)
    {
        u32(quint32(bytes.size()));
        m_out.append(bytes);
        pad();
    }
    void text(const QString &text)
    {
        if (text.isNull())
            return u32(kAbsent);
        u32(quint32(text.size()));
        m_out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
        pad();
    }
    void texts(const std::optional<AddressBookPerson::TextMultiValue> &values)
    {
        if (!values)
            return u32(kAbsent);
        u32(quint32(values->size()));
        for (const auto &entry : *values) {
            text(entry.label);
            text(entry.value);
        }
    }
    void dictionaries(const std::optional<AddressBookPerson::DictionaryMultiValue> &values)
    {
        if (!values)
            return u32(kAbsent);
        u32(quint32(values->size()));
        for (const auto &entry : *values) {
            text(entry.label);
            u32(quint32(entry.value.size()));
            for (auto it = entry.value.cbegin(); it != entry.value.cend(); ++it) {
                text(it.key());
                text(it.value().toString());
            }
        }
    }
    void person(const AddressBookPerson &person)
    {
        text(person.uniqueId());
        text(person.firstName());
        text(person.lastName());
        text(person.organization());
        text(person.formattedName());
        texts(person.phones());
        texts(person.emails());
        dictionaries(person.addresses());
        texts(person.urls());
    }
    QByteArray &out() { return m_out; }
    qsizetype size() const { return m_out.size(); }
    void patchU32(qsizetype at, quint32 value) { std::memcpy(m_out.data() + at, &value, sizeof value); }

private:
    void pad()
    {
        while (m_out.size() % 4)
            m_out.append('\0');
    }
    QByteArray m_out;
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
    // Walks one person as person() reads it, making nothing: whether it is whole.
    bool skipPerson()
    {
        for (int i = 0; i < 5; ++i) // id, first, last, organisation, FN
            skipText();
        skipTexts();
        skipTexts();
        if (const std::optional<quint32> n = count()) {
            for (quint32 i = 0; i < *n && m_ok; ++i) {
                skipText();
                const std::optional<quint32> keys = count();
                for (quint32 k = 0; keys && k < 2 * *keys && m_ok; ++k)
                    skipText();
            }
        }
        skipTexts();
        return m_ok;
    }

    bool person(AddressBookPerson &person)
    {
        person.setUniqueId(text());
        person.setFirstName(text());
        person.setLastName(text());
        person.setOrganization(text());
        person.setFormattedName(text());
        person.setPhones(texts());
        person.setEmails(texts());
        person.setAddresses(dictionaries());
        person.setUrls(texts());
        return m_ok;
    }

private:
    void skipText()
    {
        const quint32 length = u32();
        if (m_ok && length != kAbsent)
            take(padded(qsizetype(length) * qsizetype(sizeof(char16_t))));
    }
    void skipTexts()
    {
        if (const std::optional<quint32> n = count()) {
            for (quint32 i = 0; i < 2 * *n && m_ok; ++i)
                skipText();
        }
    }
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
    // A count no larger than the bytes left could hold: a damaged count cannot make
    // the reader reserve more than the file's size.
    std::optional<quint32> count()
    {
        const quint32 value = u32();
        if (!m_ok || value == kAbsent)
            return std::nullopt;
        if (qsizetype(value) > (m_end - m_at) / 8) {
            m_ok = false;
            return std::nullopt;
        }
        return value;
    }
    std::optional<AddressBookPerson::TextMultiValue> texts()
    {
        const std::optional<quint32> n = count();
        if (!n)
            return std::nullopt;
        AddressBookPerson::TextMultiValue values;
        values.reserve(*n);
        for (quint32 i = 0; i < *n && m_ok; ++i) {
            QString label = AddressBookPerson::SharedLabel(text());
            values.append({std::move(label), text()});
        }
        return values;
    }
    std::optional<AddressBookPerson::DictionaryMultiValue> dictionaries()
    {
        const std::optional<quint32> n = count();
        if (!n)
            return std::nullopt;
        AddressBookPerson::DictionaryMultiValue values;
        values.reserve(*n);
        for (quint32 i = 0; i < *n && m_ok; ++i) {
            QString label = AddressBookPerson::SharedLabel(text());
            QVariantMap dictionary;
            const std::optional<quint32> keys = count();
            for (quint32 k = 0; keys && k < *keys && m_ok; ++k) {
                QString key = text();
                dictionary.insert(key, text());
            }
            values.append({std::move(label), std::move(dictionary)});
        }
        return values;
    }

    const char *m_at;
    const char *m_end;
    bool m_ok = true;
};

// The people of an index record ("count, then each person"); nothing unless the
// block holds exactly that.
inline std::optional<QList<AddressBookPerson>> decodePeople(QByteArrayView block)
{
    IndexReader in(block);
    const quint32 count = in.u32();
    if (!in.ok() || qsizetype(count) > block.size() / 4)
        return std::nullopt;
    QList<AddressBookPerson> people(count);
    for (AddressBookPerson &person : people) {
        if (!in.person(person))
            return std::nullopt;
    }
    if (!in.atEnd())
        return std::nullopt;
    return people;
}

// How many people the block holds, when it holds them whole (so that reading them
// later cannot fail); nothing otherwise.
inline std::optional<quint32> checkPeople(QByteArrayView block)
{
    IndexReader in(block);
    const quint32 count = in.u32();
    if (!in.ok() || qsizetype(count) > block.size() / 4)
        return std::nullopt;
    for (quint32 i = 0; i < count; ++i) {
        if (!in.skipPerson())
            return std::nullopt;
    }
    return in.atEnd() ? std::optional<quint32>(count) : std::nullopt;
}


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
        QByteArrayView people; // checked whole, read when first asked for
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
        auto bytes = std::make_shared<QByteArray>();
        const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= kHeaderSize;
        if (own) {
            bytes->resize(qsizetype(st.st_size));
            qsizetype filled = 0;
            while (filled < bytes->size()) {
                const ssize_t n = ::read(fd, bytes->data() + filled, size_t(bytes->size() - filled));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                filled += n;
            }
            bytes->resize(filled);
        }
        ::close(fd);
        index->m_bytes = std::move(bytes);
        if (!own || !index->parse(directory, keyVersion))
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
            record.people = in.bytes();
            Keys keys;
            keys.ascii = in.bytes();
            keys.text = in.bytes();
            keys.ends = in.bytes();
            const std::optional<quint32> people = in.ok() ? checkPeople(record.people) : std::nullopt;
            if (!people)
                return false;
            record.count = *people;
            if (keysFit && keys.ends.size() == 8 * qsizetype(*people) && keys.valid())
                record.keys = keys;
            // Written in name order; found by walking it beside the folder's names.
            if (!m_records.empty() && !(m_records.back().first < name))
                return false;
            m_records.emplace_back(name, record);
        }
        return in.atEnd();
    }

    std::shared_ptr<const QByteArray> m_bytes;
    std::vector<std::pair<QByteArrayView, Record>> m_records; // views into m_bytes
};


} // namespace Qel

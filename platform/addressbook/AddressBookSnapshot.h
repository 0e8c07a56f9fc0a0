#pragma once

#include "platform/addressbook/AddressBookPerson.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Qel {

// What the searches of an address book read of a person, derived once per load by a
// function its user gives: an ASCII text (the digits of the phone values, say) and a
// UTF-8 one (the lower-cased names). The function appends both texts of one person;
// the address book does not look inside. The person it is given is read only as far
// as a search compares (VCardReader::Detail::Searched): names, organisation, FN, and
// the values of phones and e-mails.
using SearchKeyFunction = void (*)(const AddressBookPerson &person, QByteArray &ascii, QByteArray &text);

// What tells whether a card file is still the one that was read: its size, its
// modification and change times, and its inode.
struct CardFileStamp
{
    qint64 size = -1;
    qint64 modified = 0;
    qint64 changed = 0;
    quint64 inode = 0;
    bool operator==(const CardFileStamp &) const = default;
};

// Reads card files again, one source for a whole folder; from any thread.
class CardFiles
{
public:
    virtual ~CardFiles() = default;
    // The bytes of file `fileName` while it is what `stamp` says it was; nothing once
    // it is not (or cannot be read).
    virtual std::optional<QByteArray> read(const QByteArray &fileName, const CardFileStamp &stamp) const = 0;
};

// Every person of the address book at one moment, and the search texts of all of
// them held contiguously (one buffer each, with the offsets where each person's part
// starts), so that a search scans one buffer instead of visiting every person.
// Never changes once made; shared between threads. The people of a file taken from
// the index of a previous process are read from it only when first asked for, so a
// look-up reads only the people it finds.
class AddressBookSnapshot
{
public:
    // The people of one card file, with the file's bytes they were read from (the
    // index keeps those): parsed, or still in those bytes (the file's, or the index's
    // they came from) and parsed the first time they are asked for (once, whichever
    // thread asks).
    class Cards
    {
    public:
        Cards(QList<AddressBookPerson> people, QByteArray source);
        // `source`, read from file `fileName`, holds `count` people, parsed when first asked for.
        Cards(QByteArray source, qsizetype count, QString fileName);
        // Card file `file` (the name's bytes, as its folder holds them) held `count`
        // people when it was as `stamp` says; its bytes come from `files` when they
        // are first asked for.
        Cards(std::shared_ptr<const CardFiles> files, QByteArray file, CardFileStamp stamp, qsizetype count);
        // `source` (in `index`) held `count` people when file `fileName` was read.
        Cards(std::shared_ptr<const QByteArray> index, QByteArrayView source, qsizetype count, QString fileName);
        qsizetype size() const { return m_count; }
        // Always size() of them. A person whose file changed or went since it was read
        // is an empty one (no id): a search leaves it out, the next one reads the file.
        const QList<AddressBookPerson> &people() const;
        // The bytes held (none where they are the file's, read again when asked for).
        QByteArrayView source() const { return m_source; }
        // The file's bytes: those held, or fetched; nothing when it changed or went.
        std::optional<QByteArray> bytes() const;

    private:
        qsizetype m_count;
        std::shared_ptr<const QByteArray> m_index;
        QByteArray m_own;
        QByteArrayView m_source; // into m_own or the index
        QString m_fileName;      // set while the people of bytes held are still to be parsed
        std::shared_ptr<const CardFiles> m_files; // set where the bytes are the file's to read again
        QByteArray m_file;
        CardFileStamp m_stamp;
        bool m_parsedWhenMade = false;
        mutable std::once_flag m_read;
        mutable QList<AddressBookPerson> m_people;
    };

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AddressBookPerson;
        using difference_type = std::ptrdiff_t;
        using pointer = const AddressBookPerson *;
        using reference = const AddressBookPerson &;
        const_iterator(const AddressBookSnapshot *snapshot = nullptr, qsizetype index = 0) : m_snapshot(snapshot), m_index(index) {}
        reference operator*() const { return m_snapshot->at(m_index); }
        pointer operator->() const { return &m_snapshot->at(m_index); }
        const_iterator &operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { const_iterator before = *this; ++m_index; return before; }
        bool operator==(const const_iterator &) const = default;

    private:
        const AddressBookSnapshot *m_snapshot;
        qsizetype m_index;
    };

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const AddressBookPerson &at(qsizetype index) const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const AddressBookPerson &first() const { return at(0); }

    // Whether the search texts were made with `function` (and so can be relied on).
    bool hasSearchKeys(SearchKeyFunction function) const { return function && m_keyFunction == function; }
    // Every person's ASCII search text, one after the other in the people's order.
    QByteArrayView asciiKeys() const { return m_ascii; }
    // Every person's UTF-8 search text, one after the other in the people's order.
    QByteArrayView textKeys() const { return m_text; }
    // The person whose ASCII (UTF-8) text holds the character at `offset`.
    qsizetype personAtAscii(qsizetype offset) const { return personAt(m_asciiStarts, offset); }
    qsizetype personAtText(qsizetype offset) const { return personAt(m_textStarts, offset); }
    // Where the texts of person `index` start; `size()` gives the ends of the last.
    qsizetype asciiStart(qsizetype index) const { return qsizetype(m_asciiStarts[size_t(index)]); }
    qsizetype textStart(qsizetype index) const { return qsizetype(m_textStarts[size_t(index)]); }

private:
    friend class AddressBook;
    static qsizetype personAt(const std::vector<quint32> &starts, qsizetype offset);

    struct FileSpan
    {
        std::shared_ptr<const Cards> cards;
        qsizetype firstPerson = 0;
    };
    std::vector<FileSpan> m_files; // in the people's order
    qsizetype m_size = 0;
    SearchKeyFunction m_keyFunction = nullptr;
    QByteArray m_ascii;
    QByteArray m_text;
    std::vector<quint32> m_asciiStarts; // size() + 1 entries
    std::vector<quint32> m_textStarts;
};

} // namespace Qel

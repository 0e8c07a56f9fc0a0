/*
 * Turns a person's index, or an offset into the search texts, into the person it belongs to. at()
 * finds the file span by binary search, then asks that span's Cards for its list, which parses the
 * card bytes on first use; personAt() searches the text offsets alike and parses nothing.
 */
#include "platform/addressbook/AddressBookSnapshot.h"

#include "platform/addressbook/VCardReader.h"

#include <algorithm>

namespace Qel {

// Members initialise in declaration order: the count is taken before `people` is moved from, and
// m_source views m_own once it is filled.
AddressBookSnapshot::Cards::Cards(QList<AddressBookPerson> people, QByteArray source)
    : m_count(people.size())
    , m_own(std::move(source))
    , m_source(m_own)
    , m_parsedWhenMade(true)
    , m_people(std::move(people))
{
}

AddressBookSnapshot::Cards::Cards(QByteArray source, qsizetype count, QString fileName)
    : m_count(count)
    , m_own(std::move(source))
    , m_source(m_own)
    , m_fileName(std::move(fileName))
{
}

AddressBookSnapshot::Cards::Cards(std::shared_ptr<const CardFiles> files, QByteArray file, CardFileStamp stamp,
                                  qsizetype count)
    : m_count(count)
    , m_files(std::move(files))
    , m_file(std::move(file))
    , m_stamp(stamp)
{
}

std::optional<QByteArray> AddressBookSnapshot::Cards::bytes() const
{
    if (m_files)
        return m_files->read(m_file, m_stamp);
    // Borrows the bytes without a copy, so the result must not outlive this object.
    return QByteArray::fromRawData(m_source.data(), m_source.size());
}

AddressBookSnapshot::Cards::Cards(std::shared_ptr<const QByteArray> index, QByteArrayView source, qsizetype count,
                                  QString fileName)
    : m_count(count)
    , m_index(std::move(index))
    , m_source(source)
    , m_fileName(std::move(fileName))
{
}

const QList<AddressBookPerson> &AddressBookSnapshot::Cards::people() const
{
    std::call_once(m_read, [this] {
        if (m_parsedWhenMade)
            return;
        // The same bytes under the same name read as they did: the same people, ids
        // included. What they skipped was logged then.
        if (const std::optional<QByteArray> source = bytes())
            m_people = m_files ? VCardReader::ReadFile(*source, m_file, false) : VCardReader::Read(*source, m_fileName, false);
        // Keeps at() in range if parsing gave fewer people, or none.
        m_people.resize(m_count);
    });
    return m_people;
}

const AddressBookPerson &AddressBookSnapshot::at(qsizetype index) const
{
    // With files starting at 0, 3 and 3, index 3 picks the last, passing over the empty file.
    const auto span = std::upper_bound(m_files.cbegin(), m_files.cend(), index,
                                       [](qsizetype i, const FileSpan &file) { return i < file.firstPerson; })
        - 1;
    return span->cards->people().at(index - span->firstPerson);
}

qsizetype AddressBookSnapshot::personAt(const std::vector<quint32> &starts, qsizetype offset)
{
    // For starts 0, 4, 4, 9, offset 4 gives person 2, as person 1 has no text; offset 9, the end,
    // gives 3, which is nobody.
    const auto it = std::upper_bound(starts.cbegin(), starts.cend(), quint32(offset));
    return qsizetype(it - starts.cbegin()) - 1;
}

} // namespace Qel

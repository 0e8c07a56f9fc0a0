#include "platform/addressbook/AddressBookSnapshot.h"

#include "platform/addressbook/AddressBookIndex.h"

#include <algorithm>

namespace Qel {

using namespace AddressBookIndexFormat;

AddressBookSnapshot::Cards::Cards(QList<AddressBookPerson> people)
    : m_count(people.size())
    , m_people(std::move(people))
{
}

AddressBookSnapshot::Cards::Cards(std::shared_ptr<const QByteArray> index, QByteArrayView encoded, qsizetype count)
    : m_count(count)
    , m_index(std::move(index))
    , m_encoded(encoded)
{
}

const QList<AddressBookPerson> &AddressBookSnapshot::Cards::people() const
{
    std::call_once(m_read, [this] {
        if (m_encoded.isEmpty())
            return;
        // Checked whole when the index was read, so this cannot come out short.
        m_people = decodePeople(m_encoded).value_or(QList<AddressBookPerson>());
        m_people.resize(m_count);
    });
    return m_people;
}

const AddressBookPerson &AddressBookSnapshot::at(qsizetype index) const
{
    const auto span = std::upper_bound(m_files.cbegin(), m_files.cend(), index,
                                       [](qsizetype i, const FileSpan &file) { return i < file.firstPerson; })
        - 1;
    return span->cards->people().at(index - span->firstPerson);
}

qsizetype AddressBookSnapshot::personAt(const std::vector<quint32> &starts, qsizetype offset)
{
    const auto it = std::upper_bound(starts.cbegin(), starts.cend(), quint32(offset));
    return qsizetype(it - starts.cbegin()) - 1;
}

} // namespace Qel

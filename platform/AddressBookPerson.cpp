#include "platform/AddressBookPerson.h"

namespace Qel {

void AddressBookPerson::setPhones(std::optional<TextMultiValue> value)
{
    m_phones = std::move(value);
    m_phoneKeys.clear();
    m_phoneKeyFunction = nullptr;
}

void AddressBookPerson::computePhoneKeys(PhoneKeyFunction function)
{
    if (m_phoneKeyFunction == function)
        return;
    m_phoneKeys.clear();
    m_phoneKeyFunction = function;
    if (!function || !m_phones)
        return;
    m_phoneKeys.reserve(m_phones->size());
    for (const auto &entry : std::as_const(*m_phones))
        m_phoneKeys.append(function(entry.value));
}

} // namespace Qel

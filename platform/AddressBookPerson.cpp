/*
 * Caches the key a function makes for a person, computing it again only when the function changes.
 */
#include "platform/AddressBookPerson.h"

namespace Qel {

void AddressBookPerson::computeSearchKey(SearchKeyFunction function)
{
    if (m_searchKeyFunction == function)
        return;
    m_searchKey = function ? function(*this) : QString();
    m_searchKey.squeeze();
    m_searchKeyFunction = function;
}

} // namespace Qel

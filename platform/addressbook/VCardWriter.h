#pragma once

#include "platform/addressbook/AddressBookPerson.h"

#include <QByteArray>

namespace Qel {

// Writes one person as a vCard 3.0 card (RFC 2426): CRLF line ends, lines folded at
// 75 octets, text values escaped. A null single value or multi-value is left out; an
// empty one is written empty. A label that is a plain word becomes a TYPE parameter,
// any other label an X-ABLabel of the property's group, as address-book programs do.
class VCardWriter
{
public:
    static QByteArray Write(const AddressBookPerson &person);
};

} // namespace Qel

#pragma once

#include "platform/addressbook/AddressBookPerson.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Qel {

// Reads the people of one vCard file as real exports write them: vCard 2.1, 3.0 and
// 4.0; folded lines; escaped values; parameters (TYPE lists, 2.1's bare types, quoted
// values); grouped names ("item1.TEL") with their X-ABLabel; 2.1's QUOTED-PRINTABLE
// and CHARSET; UTF-8 with or without a byte-order mark, UTF-16 of either byte order
// (told by its mark or by the NULs of "BEGIN:VCARD"); CRLF or LF. VERSION:1.0 reads
// as 2.1. Where a card repeats N, FN, ORG or UID, the first counts (in 4.0 the one
// with the lowest PREF).
class VCardReader
{
public:
    // How much of each person is read.
    enum class Detail {
        Whole,
        // What a search compares: the names, organisation and FN, and the values of the
        // phones and e-mails. No ids, labels, addresses or URLs; the same people are
        // read (and skipped) as with Whole.
        Searched,
    };

    // The readable cards of `bytes`, in file order. `fileName` (the file's name in its
    // folder) names the file in log lines and, with the card's position, seeds the id
    // of a card without a UID. A line that is no property (a bare ";value", no ":")
    // is skipped alone, with one log line naming the file and the line; a card that
    // cannot be read (no END:VCARD, an unknown VERSION) is skipped with one log line;
    // the other cards of the file still load. Safe from any thread. `logSkipped`
    // false: the same bytes read again, what was skipped already logged.
    static QList<AddressBookPerson> Read(const QByteArray &bytes, const QString &fileName, bool logSkipped = true,
                                         Detail detail = Detail::Whole);
    // As Read, for the file that `fileName` (the bytes its folder holds) names: the
    // name is made into a text only for a log line or an id.
    static QList<AddressBookPerson> ReadFile(const QByteArray &bytes, QByteArrayView fileName, bool logSkipped = true,
                                             Detail detail = Detail::Whole);
};

} // namespace Qel

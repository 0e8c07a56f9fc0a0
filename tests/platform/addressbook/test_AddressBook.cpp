/*
 * Writes small vCard files into a temporary folder, reads them back through an AddressBook and
 * compares one-line dumps of the people, their ids, the logged lines and the number of files read.
 * Most tests run several books in turn over one folder: one fills the index in the cache folder,
 * and a later one stands for a new process that should take people from it. Because the index is
 * complete only after finishWriting(), or once a book has ended, the scopes and temporaries around
 * the books are part of the tests. Others cover search texts, changes between calls, saving,
 * threads and folders that cannot be read.
 */
#include "platform/addressbook/AddressBook.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qel;

namespace {

// Keeps a null string apart from an empty one, which QString comparison would not: null prints as
// "~", empty as nothing. A card with only FN:Wei Chen therefore dumps as "Wei Chen|~|~".
QString orNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("~") : text;
}

// An absent list gives no text at all, while a present but empty one still prints " tel()", so the
// two stay distinct in a dump. The leading space lets dump() append the parts without a separator
// of its own.
QString dumpTexts(const char *name, const std::optional<AddressBookPerson::TextMultiValue> &values)
{
    if (!values)
        return {};
    QStringList entries;
    for (const auto &entry : *values)
        entries.append(entry.label + QLatin1Char('=') + entry.value);
    return QStringLiteral(" %1(%2)").arg(QLatin1String(name), entries.join(QStringLiteral(", ")));
}

// One line a person: "first|last|org" and every multi-value as "kind(label=value, ...)".
QString dump(const AddressBookPerson &person)
{
    QString line = orNull(person.firstName()) + QLatin1Char('|') + orNull(person.lastName()) + QLatin1Char('|')
        + orNull(person.organization());
    line += dumpTexts("tel", person.phones());
    line += dumpTexts("email", person.emails());
    if (const auto &addresses = person.addresses()) {
        QStringList entries;
        for (const auto &entry : *addresses) {
            QStringList fields;
            // A QVariantMap iterates in key order, so the fields print as City, Country, Street,
            // ZIP whatever their order in the card.
            for (auto it = entry.value.cbegin(); it != entry.value.cend(); ++it)
                fields.append(it.key() + QLatin1Char(':') + it.value().toString());
            entries.append(entry.label + QLatin1Char('=') + fields.join(QLatin1Char('/')));
        }
        line += QStringLiteral(" adr(%1)").arg(entries.join(QStringLiteral(", ")));
    }
    line += dumpTexts("url", person.urls());
    return line;
}

// A null list and an empty one both give no lines here. Tests that must tell a missing folder from
// an empty one compare with nullptr themselves.
QStringList dumpAll(const AddressBook::People &people)
{
    QStringList lines;
    if (people) {
        for (const AddressBookPerson &person : *people)
            lines.append(dump(person));
    }
    return lines;
}

// Lets the cards be written with plain line feeds. The text must hold no CRLF yet, or it would end
// up with two carriage returns per line.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// Permission bits only, the file type masked off. A path that cannot be examined gives -1, which
// no set of permission bits equals, so a comparison with 0600 or 0700 fails instead of passing by
// chance.
int mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for the
// one of the same name. init() runs before every test and every row, so no folder or index carries
// over from one to the next.
class TestAddressBook : public QObject
{
    Q_OBJECT

private:
    // Replaced by init(); destroying the old object deletes its directory with everything the last
    // test left there.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Only a path: nothing creates the folder until write() or a test does, and the tests of a
    // missing folder rely on that.
    QString folder() const { return m_dir->filePath(QStringLiteral("addressbook")); }
    QString cache() const { return m_dir->filePath(QStringLiteral("cache")); }
    // Appends no separator, so the texts of neighbouring people run together ("AnnBobCy") and only
    // the textStart() offsets can split them again. The ascii side stays empty.
    static void lastNameKey(const AddressBookPerson &person, QByteArray &, QByteArray &text)
    {
        text.append(person.lastName().toUtf8());
    }
    // Fills only the ascii side and ends each name with a line feed, so a file of one card shows
    // up as exactly one line such as "P1000\n".
    static void asciiNameKey(const AddressBookPerson &person, QByteArray &ascii, QByteArray &)
    {
        ascii.append(person.lastName().toLatin1()).append('\n');
    }
    // Every text a search compares, one line each.
    static void searchedFieldsKey(const AddressBookPerson &person, QByteArray &ascii, QByteArray &text)
    {
        // An absent list gives the same empty text as an empty one here. The copy made by
        // value_or() lives as long as the loop, so iterating over it is valid.
        const auto values = [](const std::optional<AddressBookPerson::TextMultiValue> &list) {
            QStringList found;
            for (const auto &entry : list.value_or(AddressBookPerson::TextMultiValue()))
                found.append(entry.value);
            return found.join(QLatin1Char(','));
        };
        ascii.append(values(person.phones()).toUtf8()).append('\n');
        // Null fields go in as "~", so a read made only for the search texts that turned an absent
        // name into an empty one would give different bytes.
        text.append(QStringList{orNull(person.firstName()), orNull(person.lastName()), orNull(person.organization()),
                                orNull(person.formattedName()), values(person.emails())}
                        .join(QLatin1Char('|'))
                        .toUtf8())
            .append('\n');
    }
    // Makes a different text from lastNameKey for the same person, "ANN!" instead of "Ann", so a
    // test can see which function produced the texts it gets.
    static void shoutedKey(const AddressBookPerson &person, QByteArray &, QByteArray &text)
    {
        text.append(person.lastName().toUpper().toUtf8() + '!');
    }
    // The two functions write to different sides, so one person P1000 gives "P1000\n" as ascii and
    // "P1000!" as text, and both sets of offsets are put to use.
    static void bothNameKeys(const AddressBookPerson &person, QByteArray &ascii, QByteArray &text)
    {
        asciiNameKey(person, ascii, text);
        shoutedKey(person, ascii, text);
    }
    // Each person's search texts as "ascii/text".
    static QStringList keysOfEach(const AddressBookSnapshot &people)
    {
        QStringList out;
        for (qsizetype i = 0; i < people.size(); ++i) {
            // Person i owns the bytes from its own start up to the next person's start. For the
            // last person this asks for the start at size(), so the offsets must hold one entry
            // more than there are people.
            const QByteArrayView ascii =
                people.asciiKeys().sliced(people.asciiStart(i), people.asciiStart(i + 1) - people.asciiStart(i));
            const QByteArrayView text =
                people.textKeys().sliced(people.textStart(i), people.textStart(i + 1) - people.textStart(i));
            out.append(QString::fromUtf8(ascii) + QLatin1Char('/') + QString::fromUtf8(text));
        }
        return out;
    }
    // Needs a book whose folder can be read, as people() gives null for one that cannot.
    static QStringList ids(AddressBook &book)
    {
        QStringList ids;
        for (const AddressBookPerson &person : *book.people())
            ids.append(person.uniqueId());
        return ids;
    }
    // Also creates the folders in the name, so "work/b.vcf" makes the collection "work". An
    // existing file is truncated and rewritten in place, unlike the atomic replace a sync tool
    // does. The file is closed on return, so a book asked next finds the whole content.
    void write(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(folder() + QLatin1Char('/') + name).absolutePath());
        QFile file(folder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The name goes in as the family name only, which is why these people dump as "~|Ann|~". It is
    // inserted unescaped, so it must hold no semicolon, comma or backslash. Without a uid the UID
    // line is left out and the book has to make an id itself.
    static QByteArray card(const QByteArray &name, const QByteArray &uid = {})
    {
        QByteArray text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        if (!uid.isEmpty())
            text += "UID:" + uid + "\r\n";
        return text + "N:" + name + ";;;;\r\nEND:VCARD\r\n";
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Each row gives the bytes of one file, the dump expected for each person in it, and how many
    // lines reading it should log. In a dump "work=123" is a label and its value, and "=123" is a
    // value without a label.
    void readsWhatExportsWrite_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("logLines");

        QTest::newRow("vCard 3.0, CRLF, multi-values in file order")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nUID:u1\nN:Lee;Ann;;;\nFN:Ann Lee\nORG:Acme;Sales\n"
                    "TEL;TYPE=WORK:01632 960001\nTEL;TYPE=CELL:07700 900001\nEMAIL;TYPE=INTERNET:ann@example.com\n"
                    "ADR;TYPE=HOME:;;1 Foundry Lane;Brightwater;;BW1 2AA;UK\nURL:https://acme.example\nEND:VCARD\n")
            << QStringList{"Ann|Lee|Acme tel(work=01632 960001, cell=07700 900001) email(=ann@example.com) "
                           "adr(home=City:Brightwater/Country:UK/Street:1 Foundry Lane/ZIP:BW1 2AA) "
                           "url(=https://acme.example)"}
            << 0;
        // Here the types stand without TYPE=. VOICE and PREF describe the number rather than
        // naming it, so they must not show up in the label.
        QTest::newRow("vCard 2.1 bare types")
            << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Schmidt;Jonas\nTEL;WORK;VOICE:+49 30 5550109\nTEL;CELL;PREF:0170 5550110\n"
                    "EMAIL;INTERNET:jonas@example.de\nEND:VCARD\n")
            << QStringList{"Jonas|Schmidt|~ tel(work=+49 30 5550109, cell=0170 5550110) email(=jonas@example.de)"} << 0;
        // A quoted "work,voice" is a list of two types, of which only work is a label, and the
        // "tel:" of the URI is not part of the number. Two separate TYPE parameters are both kept,
        // as "home,fax".
        QTest::newRow("vCard 4.0 tel: URI and quoted TYPE list")
            << crlf("BEGIN:VCARD\nVERSION:4.0\nFN:Priya Raman\nN:Raman;Priya;;;\n"
                    "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-555-010-0120\nTEL;TYPE=home;TYPE=fax:+1 555 0121\nEND:VCARD\n")
            << QStringList{"Priya|Raman|~ tel(work=+1-555-010-0120, home,fax=+1 555 0121)"} << 0;
        // A line break and exactly one space or tab after it are removed. The last fold starts
        // with two spaces, so one survives and "555" joins "010 03" as "555 010 03". Another fold
        // cuts through the parameter itself, WO and RK, so unfolding has to come before parsing.
        QTest::newRow("folded lines, space and tab")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Lind\n qvist;Ma\n\tja;;;\nTEL;TYPE=WO\n RK:+46 8 555\n  010 03\nEND:VCARD\n")
            << QStringList{"Maja|Lindqvist|~ tel(work=+46 8 555 010 03)"} << 0;
        // The two bytes of ü, C3 and BC, stand on different lines. The lines must therefore be
        // joined and the bytes decoded before the text is read as UTF-8; decoding line by line
        // would break the character.
        QTest::newRow("vCard 2.1 quoted-printable soft breaks over several lines")
            << crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=\n=BC=\nller;J=\n=C3=B6=\nrg\n"
                    "TEL;WORK:030 5550=\nEND:VCARD\n")
            << QStringList{"J\u00f6rg|M\u00fcller|~ tel(work=030 5550=)"} << 0; // TEL is not quoted-printable
        // The C++ literal doubles each backslash, so the card holds "O\;Brien". Escaped separators
        // belong to the value and unescaped ones split it: ORG gives "Kettle, Pot; Co." and drops
        // "Unit". An escaped n becomes a real line feed and a double backslash a single one.
        QTest::newRow("escaped values")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:O\\;Brien;Siobhan\\, Jr.;;;\nORG:Kettle\\, Pot\\; Co.;Unit\n"
                    "ADR:;;Elm Street\\, Apt 4\\nBack door;Spring\\\\vale;;;\nEND:VCARD\n")
            << QStringList{"Siobhan, Jr.|O;Brien|Kettle, Pot; Co. adr(=City:Spring\\vale/Street:Elm Street, Apt 4\nBack door)"}
            << 0;
        // The prefix item1 ties a TEL to the X-ABLabel with the same prefix, and that label wins
        // over the type. The wrapper around "Main" is taken off, while a plain label such as
        // "studio" is kept as it stands.
        QTest::newRow("grouped names with their X-ABLabel")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Bianchi;Luca;;;\nitem1.TEL;type=pref:+39 02 5550 130\n"
                    "item1.X-ABLabel:_$!<Main>!$_\nitem2.EMAIL:luca@example.it\nitem2.X-ABLabel:studio\n"
                    "TEL;type=CELL:347 555 0131\nEND:VCARD\n")
            << QStringList{"Luca|Bianchi|~ tel(Main=+39 02 5550 130, cell=347 555 0131) email(studio=luca@example.it)"}
            << 0;
        // QUOTED-PRINTABLE may stand without ENCODING=, and a soft break may fall right after a
        // separator, as before 50000. An escape is two hex digits long, so "=9Fe" is the byte 9F
        // followed by the letter e.
        QTest::newRow("2.1 quoted-printable with a soft line break, UTF-8 charset")
            << crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BC=\nrgen\n"
                    "ADR;HOME;QUOTED-PRINTABLE:;;Gartenstra=C3=9Fe 5;K=C3=B6nigsdorf;;=\n50000;\nEND:VCARD\n")
            << QStringList{"Jürgen|Müller|~ adr(home=City:Königsdorf/Street:Gartenstraße 5/ZIP:50000)"} << 0;
        // The byte FC alone is not valid UTF-8, so the names come out right only if CHARSET is
        // followed, both for raw bytes and for quoted-printable ones.
        QTest::newRow("2.1 CHARSET=ISO-8859-1, raw and quoted-printable")
            << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen\r\n"
                          "ORG;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Caf=E9 Cr=E8me\r\nEND:VCARD\r\n")
            << QStringList{"Jürgen|Müller|Café Crème"} << 0;
        // The literal is split after the byte-order mark because "b" and "e" are hex digits:
        // written in one piece, they would be read as part of the \xBF escape.
        QTest::newRow("UTF-8 byte-order mark, LF, lower-case names")
            << QByteArray("\xEF\xBB\xBF" "begin:vcard\nversion:3.0\nn:Moreau;\xC3\x89lodie;;;\ntel;type=work:+33 1 55 50 10 04\n"
                          "end:vcard\n")
            << QStringList{"Élodie|Moreau|~ tel(work=+33 1 55 50 10 04)"} << 0;
        // In the second card N has only empty parts and FN repeats ORG, so the text is expected as
        // the organisation alone, not also as a first name.
        QTest::newRow("FN alone names the person; a company card keeps only its organisation")
            << crlf("BEGIN:VCARD\nVERSION:4.0\nFN:Wei Chen\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nN:;;;;\n"
                    "FN:Northwind Bakery\nORG:Northwind Bakery\nEND:VCARD\n")
            << QStringList{"Wei Chen|~|~", "~|~|Northwind Bakery"} << 0;
        // The photo's later lines have neither a leading space nor a colon, so taken as properties
        // each would be logged as a bad line. The blank line ends the photo, and the TEL after it
        // must still be read.
        QTest::newRow("2.1 base64 photo over lines of their own")
            << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Photo;Pia\nPHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQ\n"
                    "AAAQABAAD/2wBDAAgGBgcGBQgHBwcJ\nCQgKDBQNDAsLDBkSEw8U\n\nTEL;CELL:0170 5550110\nEND:VCARD\n")
            << QStringList{"Pia|Photo|~ tel(cell=0170 5550110)"} << 0;
        QTest::newRow("broken card between two good ones")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:One;Ann;;;\nEND:VCARD\n"
                    "BEGIN:VCARD\nVERSION:3.0\nN:Broken;Bob;;;\nthis line is no property\nTEL:123\nEND:VCARD\n"
                    "BEGIN:VCARD\nVERSION:3.0\nN:Three;Cy;;;\nEND:VCARD\n")
            << QStringList{"Ann|One|~", "Bob|Broken|~ tel(=123)", "Cy|Three|~"} << 1; // the bad line alone goes
        // Builds the bytes by hand so that the byte order does not depend on the machine. It goes
        // by 16-bit unit: "B" becomes 42 00 in little-endian and 00 42 in big-endian order. The
        // mark, if wanted, comes first.
        const auto utf16 = [](const QByteArray &utf8, bool bigEndian, bool mark) {
            QByteArray out = mark ? (bigEndian ? QByteArray("\xfe\xff") : QByteArray("\xff\xfe")) : QByteArray();
            for (const QChar c : QString::fromUtf8(utf8)) {
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xff);
                out += bigEndian ? QByteArray(1, hi) + QByteArray(1, lo) : QByteArray(1, lo) + QByteArray(1, hi);
            }
            return out;
        };
        const QByteArray plain = crlf("BEGIN:VCARD\nVERSION:3.0\nN:Ünal;Élodie;;;\nTEL:+33 1 55 50 10 04\nEND:VCARD\n");
        QTest::newRow("UTF-16 little-endian with its mark") << utf16(plain, false, true)
                                                           << QStringList{"Élodie|Ünal|~ tel(=+33 1 55 50 10 04)"} << 0;
        // Without a mark only the bytes themselves tell the encoding: the file starts with 00 42,
        // the "B" of BEGIN.
        QTest::newRow("UTF-16 big-endian without a mark") << utf16(plain, true, false)
                                                          << QStringList{"Élodie|Ünal|~ tel(=+33 1 55 50 10 04)"} << 0;
        // One extra byte leaves an odd length, which cannot be whole 16-bit units. The card before
        // it is complete, yet the file as a whole is refused, with one line logged.
        QTest::newRow("UTF-16 that does not decode") << utf16(plain, false, true) + QByteArray("\x00", 1) << QStringList{} << 1;
        // The bytes 00 D8 are the unit D800, the first half of a surrogate pair with no second
        // half after it. The length is passed explicitly because the literal starts with a zero
        // byte.
        QTest::newRow("UTF-16 with a lone surrogate") << utf16(plain, false, true) + QByteArray("\x00\xd8", 2)
                                                     << QStringList{} << 1;
        QTest::newRow("VERSION 1.0 as 2.1") << crlf("BEGIN:VCARD\nVERSION:1.0\nN:Old;Phone\nTEL;CELL:0170 5550111\nEND:VCARD\n")
                                           << QStringList{"Phone|Old|~ tel(cell=0170 5550111)"} << 0;
        QTest::newRow("VERSION 5.0 still refused") << crlf("BEGIN:VCARD\nVERSION:5.0\nN:New;Card;;;\nEND:VCARD\n")
                                                  << QStringList{} << 1;
        // The UID is not part of the dump, so this row checks N and ORG only.
        QTest::newRow("repeated N, ORG, UID: the first") << crlf("BEGIN:VCARD\nVERSION:3.0\nUID:first\nN:First;Ann;;;\n"
                                                                 "ORG:One\nN:Second;Bob;;;\nORG:Two\nUID:second\nEND:VCARD\n")
                                                         << QStringList{"Ann|First|One"} << 0;
        // The N without a PREF comes first in the file and still loses to PREF=1, so a missing
        // PREF ranks below a given one rather than winning by position.
        QTest::newRow("repeated N in 4.0: the lowest PREF") << crlf("BEGIN:VCARD\nVERSION:4.0\nN:First;Ann;;;\n"
                                                                    "N;PREF=1:Preferred;Pia;;;\nN;PREF=2:Other;Oz;;;\nEND:VCARD\n")
                                                            << QStringList{"Pia|Preferred|~"} << 0;
        QTest::newRow("two FN of equal PREF in 4.0: the first") << crlf("BEGIN:VCARD\nVERSION:4.0\nFN;PREF=1:Wei Chen\n"
                                                                        "FN;PREF=1:Chen Wei\nEND:VCARD\n")
                                                                << QStringList{"Wei Chen|~|~"} << 0;
        // Neither line has a colon, so each is logged on its own, two in all. The TEL after them
        // shows that the rest of the card is still read.
        QTest::newRow("a continuation without its property and a line without a colon")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Kept;Kim;;;\n;orphaned value\nNOTE\nTEL:0170 5550112\nEND:VCARD\n")
            << QStringList{"Kim|Kept|~ tel(=0170 5550112)"} << 2;
        // Dan's card is given up when the next BEGIN arrives and Fay's when the file ends, one
        // line logged for each. Eve's complete card between them is kept.
        QTest::newRow("card without END before the next one, and one cut off at the end")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Cut;Dan;;;\nBEGIN:VCARD\nVERSION:3.0\nN:Two;Eve;;;\nEND:VCARD\n"
                    "BEGIN:VCARD\nVERSION:3.0\nN:Last;Fay;;;\n")
            << QStringList{"Eve|Two|~"} << 2;
        // Only the card of unknown version counts as skipped. The stray text lies outside any card
        // and logs nothing.
        QTest::newRow("unknown VERSION skipped, text between cards ignored")
            << crlf("BEGIN:VCARD\nVERSION:5.0\nN:Future;Gus;;;\nEND:VCARD\nstray text\n\n"
                    "BEGIN:VCARD\nVERSION:3.0\nN:Now;Hal;;;\nEND:VCARD\n")
            << QStringList{"Hal|Now|~"} << 1;
        // The bare "TEL:" still makes an entry, with empty label and empty value, printed as "=".
        // Dropping it would leave " tel(home=555)".
        QTest::newRow("present but empty values stay apart from absent ones")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Empty;Ida;;;\nTEL:\nTEL;TYPE=HOME:555\nEND:VCARD\n")
            << QStringList{"Ida|Empty|~ tel(=, home=555)"} << 0;
    }
    // Reads each row four times: from the file, from the index, then with a search function from
    // the file and from the index again. All four must give the same people and ids.
    void readsWhatExportsWrite()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        QFETCH(int, logLines);
        write(QStringLiteral("cards.vcf"), file);
        // Must exist before the book reads anything, or the skipped cards would be logged outside
        // the capture.
        SystemLog::Capture log;
        AddressBook book(folder(), cache());
        QCOMPARE(dumpAll(book.people()), expected);
        QCOMPARE(log.lines().size(), logLines);
        // Together with the total above, this shows that every line logged is a skip line and
        // nothing else was reported.
        QCOMPARE(log.count(QStringLiteral("OS X Contacts: skipped")), logLines);

        // A new process takes the same people, ids included, from the index alone
        // (once the first has finished writing it, beside its answer).
        book.finishWriting();
        AddressBook again(folder(), cache());
        QCOMPARE(dumpAll(again.people()), expected);
        QCOMPARE(ids(again), ids(book));
        QCOMPARE(again.filesRead(), 0);
        // Still the count from the first read: people taken from the index do not have their
        // skipped cards reported a second time.
        QCOMPARE(log.lines().size(), logLines);

        // With search texts, a file is read only as far as they need and its people
        // whole when they are delivered: the same texts, the same people and ids, and
        // each skip logged once, read from the file and again from the index.
        QByteArray ascii, text;
        // The texts made from fully read people are the reference. They have to be gathered before
        // the cache is removed, and the faster paths below must give the same bytes.
        for (const AddressBookPerson &person : *book.people())
            searchedFieldsKey(person, ascii, text);
        // Without this the first round below would find the index just written and read no file.
        QVERIFY(QDir(cache()).removeRecursively());
        // The order matters: the false round finds no index, reads the file and writes an index
        // that holds the search texts, and the true round then lives on that index.
        for (const bool fromIndex : {false, true}) {
            AddressBook keyed(folder(), cache());
            keyed.setSearchKeyFunction(&searchedFieldsKey, "searched fields 1");
            const AddressBook::People people = keyed.people();
            QCOMPARE(people->asciiKeys().toByteArray(), ascii);
            QCOMPARE(people->textKeys().toByteArray(), text);
            QCOMPARE(dumpAll(people), expected);
            QCOMPARE(ids(keyed), ids(book));
            QCOMPARE(keyed.filesRead(), fromIndex ? 0 : 1);
            // The first book logged the skips once, and the false round logs them once more
            // because it reads the file again. The true round must add none, so a row with 2 skips
            // stands at 4 lines after both rounds.
            QCOMPARE(log.lines().size(), 2 * logLines);
            // The next round opens a new book on the same cache, so the index has to be complete
            // before this one goes on.
            keyed.finishWriting();
        }
    }

    void theIndexHoldsOnlyWhatIsUnchanged()
    {
        write(QStringLiteral("a.vcf"), card("Ann"));
        write(QStringLiteral("b.vcf"), card("Bob"));
        write(QStringLiteral("c.vcf"), card("Cy"));
        // The temporary book ends with this statement, and its index is written by then. The
        // checks below rely on that.
        QCOMPARE(dumpAll(AddressBook(folder(), cache()).people()), QStringList({"~|Ann|~", "~|Bob|~", "~|Cy|~"}));
        const QString index = AddressBook::IndexFileOf(folder(), cache());
        QCOMPARE(mode(index), 0600); // the people of the user's address book: the user's alone
        // The index and anything written along with it belong in the cache folder, so the user's
        // own folder holds the three cards and not even a hidden file more.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.vcf", "b.vcf", "c.vcf"}));

        write(QStringLiteral("b.vcf"), card("Bobby"));
        QVERIFY(QFile::remove(folder() + QStringLiteral("/c.vcf")));
        write(QStringLiteral("d.vcf"), card("Dan"));
        {
            AddressBook book(folder(), cache());
            QCOMPARE(dumpAll(book.people()), QStringList({"~|Ann|~", "~|Bobby|~", "~|Dan|~"}));
            // Bobby's file changed and Dan's is new, which makes two. Ann comes from the index,
            // and the removed c.vcf costs no read.
            QCOMPARE(book.filesRead(), 2);
        }
        AddressBook book(folder(), cache());
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Ann|~", "~|Bobby|~", "~|Dan|~"}));
        // The book before ended with its scope and wrote the index with both changes, so this one
        // has nothing left to read.
        QCOMPARE(book.filesRead(), 0);
        {
            // No card's bytes in the index: a person is read from its file when asked for.
            QFile file(index);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains("BEGIN:VCARD"));
        }

        // Kept current by a long-running process too, for the next one: written again
        // after a change, no sooner than a quiet period after the last write, and at once
        // when the process ends.
        book.setIndexQuietPeriod(std::chrono::milliseconds(400));
        const auto indexBytes = [&index] {
            QFile file(index);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // What a new process finds: every card from the index, none read.
        const auto nextProcessReadsNothing = [&](const char *first) {
            AddressBook next(folder(), cache());
            QCOMPARE(dumpAll(next.people()), QStringList({QStringLiteral("~|%1|~").arg(first), "~|Bobby|~", "~|Dan|~"}));
            QCOMPARE(next.filesRead(), 0);
        };
        // Taken before the change, so that any later difference can only come from a new write of
        // the index.
        QByteArray before = indexBytes();
        write(QStringLiteral("a.vcf"), card("Anna"));
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Anna|~", "~|Bobby|~", "~|Dan|~"}));
        // The write happens in the background, so the bytes are polled while events keep being
        // handled. Five seconds is a generous limit for a quiet period of 400 ms.
        QTRY_VERIFY_WITH_TIMEOUT(indexBytes() != before, 5000);
        nextProcessReadsNothing("Anna");
        // The last write has only just happened, so the change below falls inside its quiet
        // period.
        before = indexBytes();
        write(QStringLiteral("a.vcf"), card("Annie"));
        // The book itself shows the change at once; only the index on disk lags behind.
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Annie|~", "~|Bobby|~", "~|Dan|~"}));
        QCOMPARE(indexBytes(), before); // within the quiet period
        QTRY_VERIFY_WITH_TIMEOUT(indexBytes() != before, 5000);
        nextProcessReadsNothing("Annie");
        write(QStringLiteral("a.vcf"), card("Anne"));
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Anne|~", "~|Bobby|~", "~|Dan|~"}));
        book.finishWriting(); // a clean end does not wait for the quiet period
        nextProcessReadsNothing("Anne");
    }

    // A person taken from the index, or from a file read only for its search texts,
    // is read from its file when a search delivers it: a file changed in between gives
    // an empty person (no id) there, never someone else, and the next call reads the
    // change.
    void aFileChangedBeforeItsPeopleAreReadGivesNobodyThenTheChange_data()
    {
        QTest::addColumn<bool>("fromIndex");
        QTest::newRow("taken from the index") << true;
        QTest::newRow("read for its search texts") << false;
    }
    // The list is taken first, then one file is replaced, and only then are the people looked at.
    // Delivery has to notice that the file is no longer the one the list was made from.
    void aFileChangedBeforeItsPeopleAreReadGivesNobodyThenTheChange()
    {
        QFETCH(bool, fromIndex);
        write(QStringLiteral("a.vcf"), card("Ann", "ann-1"));
        write(QStringLiteral("b.vcf"), card("Bob", "bob-1"));
        if (fromIndex)
            QCOMPARE(AddressBook(folder(), cache()).people()->size(), 2); // its index written as it ends
        AddressBook book(folder(), cache());
        // Without a version the search texts are not taken from an index, so both files are read
        // here, but only as far as the last name function needs.
        if (!fromIndex)
            book.setSearchKeyFunction(&lastNameKey);
        const AddressBook::People taken = book.people();
        QCOMPARE(book.filesRead(), fromIndex ? 0 : 2);
        QVERIFY(QFile::remove(folder() + QStringLiteral("/b.vcf")));
        // One card became two, so the old position in the file now belongs to Rob. Delivering him
        // as Bob would be the mistake this test is after.
        write(QStringLiteral("b.vcf"), card("Rob", "rob-1") + card("Cy"));
        // The people are read from their files only here. Ann's file is unchanged and gives her,
        // while Bob's place stays in the list as an empty person, so the list keeps its size of 2.
        QCOMPARE(dumpAll(taken), QStringList({"~|Ann|~", "~|~|~"}));
        QCOMPARE(taken->at(1).uniqueId(), QString());
        QCOMPARE(taken->at(0).uniqueId(), QStringLiteral("ann-1"));
        // The next call reads the replaced file and finds both its cards.
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Ann|~", "~|Rob|~", "~|Cy|~"}));
    }

    // The version string decides whether texts kept in the index may be used. The index cannot
    // tell that a function changed, so a function that makes other texts needs another version.
    void searchTextsComeFromTheIndexOnlyForTheirVersion()
    {
        write(QStringLiteral("a.vcf"), card("Ann"));
        write(QStringLiteral("b.vcf"), card("Bob") + card("Cy"));
        // Holds the list in a variable while slicing, because the texts are views into it. Each
        // person's piece ends where the next one starts.
        const auto texts = [](AddressBook &book) {
            const AddressBook::People people = book.people();
            QStringList out;
            for (qsizetype i = 0; i < people->size(); ++i)
                out.append(QString::fromUtf8(people->textKeys().sliced(people->textStart(i),
                                                                        people->textStart(i + 1) - people->textStart(i))));
            return out;
        };
        {
            AddressBook book(folder(), cache());
            book.setSearchKeyFunction(&lastNameKey, "last name 1");
            QCOMPARE(texts(book), QStringList({"Ann", "Bob", "Cy"}));
        }
        // The same version: the texts as they were kept, nobody read again.
        AddressBook same(folder(), cache());
        same.setSearchKeyFunction(&lastNameKey, "last name 1");
        QCOMPARE(texts(same), QStringList({"Ann", "Bob", "Cy"}));
        QCOMPARE(same.filesRead(), 0);
        QCOMPARE(dumpAll(same.people()), QStringList({"~|Ann|~", "~|Bob|~", "~|Cy|~"}));
        // Another version: the files are read again (the index keeps none of their
        // bytes) and the texts made anew.
        AddressBook other(folder(), cache());
        other.setSearchKeyFunction(&shoutedKey, "shouted 1");
        QCOMPARE(texts(other), QStringList({"ANN!", "BOB!", "CY!"}));
        // Two files for three people: Bob and Cy share b.vcf, which is read once.
        QCOMPARE(other.filesRead(), 2);
        // ... and kept: the next process of that version takes them as they are (a
        // function that would make others under the same version shows it).
        other.finishWriting();
        AddressBook again(folder(), cache());
        again.setSearchKeyFunction(&lastNameKey, "shouted 1");
        // lastNameKey would make "Ann", so getting "ANN!" proves the texts came from the index and
        // the function was not asked.
        QCOMPARE(texts(again), QStringList({"ANN!", "BOB!", "CY!"}));
        // No version: texts are never taken from an index.
        AddressBook unnamed(folder(), cache());
        unnamed.setSearchKeyFunction(&lastNameKey);
        QCOMPARE(texts(unnamed), QStringList({"Ann", "Bob", "Cy"}));
    }

    void theIndexChecksumIsTheSameInEveryProcess()
    {
        // Fixed answers: a checksum seeded per process would make every new process
        // reject the index the last one wrote, and read every file again.
        QByteArray bytes(1000, '\0');
        // The values wrap at 256, so i = 37 gives 259, stored as 3. Neighbouring bytes differ, and
        // a checksum that overlooked position or wrapped wrongly would give another result.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        QCOMPARE(AddressBook::IndexChecksum(""), Q_UINT64_C(0x7eb8c583bc0e5214));
        QCOMPARE(AddressBook::IndexChecksum("index"), Q_UINT64_C(0xb11c138758460510));
        QCOMPARE(AddressBook::IndexChecksum(bytes), Q_UINT64_C(0x95b38baafec7aaa8));
        // A single bit in the middle of the data must change the result, so no stretch of the
        // input may be left out.
        bytes[500] = char(bytes[500] ^ 1);
        QVERIFY(AddressBook::IndexChecksum(bytes) != Q_UINT64_C(0x95b38baafec7aaa8));
    }

    void anIndexThatDoesNotHoldIsIgnoredAndWrittenAnew_data()
    {
        QTest::addColumn<QString>("fault");
        // Each name is both the row's title and the value the test compares, so the spelling must
        // match there. A name that matched no branch would leave a good index in place, and the
        // check for two files read would fail.
        for (const char *fault : {"one byte changed", "cut short", "only the header", "empty", "garbage",
                                  "another folder's", "writable by others", "a link to the index"})
            QTest::newRow(fault) << QString::fromLatin1(fault);
    }
    // Each fault spoils an otherwise good index. The next book must go back to the files without
    // complaint and leave a good index behind.
    void anIndexThatDoesNotHoldIsIgnoredAndWrittenAnew()
    {
        QFETCH(QString, fault);
        write(QStringLiteral("a.vcf"), card("Ann"));
        write(QStringLiteral("b.vcf"), card("Bob"));
        const QString index = AddressBook::IndexFileOf(folder(), cache());
        // The other folder holds copies of the same two cards, and its index is moved to the name
        // this folder's index would have. It is whole and well formed, just not made for this
        // folder.
        if (fault == "another folder's") {
            const QString other = m_dir->filePath(QStringLiteral("other"));
            QVERIFY(QDir().mkpath(other));
            QFile::copy(folder() + "/a.vcf", other + "/a.vcf");
            QFile::copy(folder() + "/b.vcf", other + "/b.vcf");
            QVERIFY(AddressBook(other, cache()).people());
            QVERIFY(QFile::rename(AddressBook::IndexFileOf(other, cache()), index));
        } else {
            QVERIFY(AddressBook(folder(), cache()).people());
            QFile file(index);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            if (fault == "one byte changed")
                bytes[bytes.size() - 9] = char(bytes[bytes.size() - 9] ^ 0x20);
            else if (fault == "cut short")
                bytes.chop(bytes.size() / 3);
            else if (fault == "only the header")
                bytes.truncate(32);
            else if (fault == "empty")
                bytes.clear();
            else if (fault == "garbage")
                bytes = QByteArray(4096, '\xA5');
            // After readAll() the position is at the end, so the file is emptied and the position
            // moved back before writing; otherwise the new bytes would follow a gap of zeros.
            // Writing in place keeps the file's owner and permissions, which leaves the content as
            // the only fault.
            file.resize(0);
            file.seek(0);
            file.write(bytes);
            file.close();
            // The bytes are the good ones, written back unchanged, so only the permissions can be
            // the reason to refuse this index.
            if (fault == "writable by others")
                QVERIFY(QFile::setPermissions(index, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
            // The link leads to a complete index, so it is refused for being a link and not for
            // what it holds.
            if (fault == "a link to the index") {
                QVERIFY(QFile::rename(index, index + ".real"));
                QVERIFY(QFile::link(index + ".real", index));
            }
        }
        // The people of this folder, from its files.
        SystemLog::Capture log;
        {
            // The scope ends the book, and with that the new index is written for the check
            // further down.
            AddressBook book(folder(), cache());
            QCOMPARE(dumpAll(book.people()), QStringList({"~|Ann|~", "~|Bob|~"}));
            QCOMPARE(book.filesRead(), 2);
        }
        // An index that is refused is not an error for the user: the files still give everything,
        // so nothing is logged.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        // Reading no file here proves that the faulty index was replaced by a good one.
        AddressBook rewritten(folder(), cache());
        QCOMPARE(dumpAll(rewritten.people()), QStringList({"~|Ann|~", "~|Bob|~"}));
        QCOMPARE(rewritten.filesRead(), 0);
    }

    // A UID is taken exactly as written, prefix and capitals included. Cards without one get an id
    // made for them, which must come out the same each time the file is read.
    void idsComeFromUidOrStayTheSameAcrossReloads()
    {
        write(QStringLiteral("a.vcf"), card("Ann", "urn:uuid:Ab-1") + card("Bob") + card("Cy"));
        const auto ids = [this] {
            // The book has no cache folder and ends with this statement, so each call works from
            // the files alone, with no index to remember earlier ids. The list outlives the book.
            const AddressBook::People people = AddressBook(folder()).people();
            QStringList out;
            for (const auto &person : *people)
                out.append(person.uniqueId());
            return out;
        };
        const QStringList first = ids();
        QCOMPARE(first.size(), 3);
        QCOMPARE(first[0], QString("urn:uuid:Ab-1"));
        QVERIFY(!first[1].isEmpty());
        // Bob and Cy have no UID and stand in the same file, so the file name alone cannot be what
        // their ids are made from.
        QVERIFY(first[1] != first[2]);
        QCOMPARE(ids(), first);
    }

    // A synced folder: one subfolder per collection (vdirsyncer's and khard's layout),
    // read as one address book, its sync tool's hidden files and folders left out.
    void collectionsOneLevelDownAreReadAndWatched()
    {
        write(QStringLiteral("a.vcf"), card("Ann"));
        write(QStringLiteral("work/b.vcf"), card("Bob"));
        write(QStringLiteral("home/c.vcard"), card("Cy"));
        write(QStringLiteral("home/.c.vcf.tmp-writing.vcf"), card("Half")); // an atomic write on its way
        write(QStringLiteral(".status/d.vcf"), card("Hidden"));
        write(QStringLiteral("work/deep/e.vcf"), card("Too deep"));
        // Sorted by path, not by person: a.vcf, home/c.vcard, work/b.vcf. The hidden file, the
        // hidden folder and the file two levels down are left out.
        const QStringList all{"~|Ann|~", "~|Cy|~", "~|Bob|~"};
        {
            AddressBook first(folder(), cache());
            QCOMPARE(dumpAll(first.people()), all);
        }
        AddressBook book(folder(), cache());
        QCOMPARE(dumpAll(book.people()), all);
        QCOMPARE(book.filesRead(), 0); // the index holds the collections too

        write(QStringLiteral("work/b.vcf"), card("Bobby"));
        QCOMPARE(dumpAll(book.people()), (QStringList{"~|Ann|~", "~|Cy|~", "~|Bobby|~"}));
        write(QStringLiteral("new/f.vcf"), card("Fay"));
        // Fay comes before Bobby because "new" sorts between "home" and "work".
        QCOMPARE(dumpAll(book.people()), (QStringList{"~|Ann|~", "~|Cy|~", "~|Fay|~", "~|Bobby|~"}));
        write(QStringLiteral("new/g.vcf"), card("Gil")); // the new collection is watched
        QCOMPARE(dumpAll(book.people()), (QStringList{"~|Ann|~", "~|Cy|~", "~|Fay|~", "~|Gil|~", "~|Bobby|~"}));
        // A whole collection goes at once, and its people must go with it although no file in the
        // other collections changed.
        QVERIFY(QDir(folder() + QStringLiteral("/home")).removeRecursively());
        QCOMPARE(dumpAll(book.people()), (QStringList{"~|Ann|~", "~|Fay|~", "~|Gil|~", "~|Bobby|~"}));
    }

    void aFolderWithoutCardFilesSaysSoOnce()
    {
        write(QStringLiteral("notes.txt"), "not a card");
        write(QStringLiteral("work/readme.txt"), "nor this");
        Qel::SystemLog::Capture log;
        AddressBook book(folder());
        QCOMPARE(dumpAll(book.people()), QStringList());
        // Set only when there is no card file at all; the readable folder still gives an empty
        // list rather than null.
        QVERIFY(book.holdsNoCardFile());
        AddressBook again(folder());
        again.people();
        QCOMPARE(log.count("holds no vCard file, nor do its subfolders"), 2); // once for each
        write(QStringLiteral("work/a.vcf"), card("Ann"));
        AddressBook filled(folder());
        QCOMPARE(dumpAll(filled.people()), QStringList{"~|Ann|~"});
        QVERIFY(!filled.holdsNoCardFile());
        // Still the two lines from before, so the filled folder added none.
        QCOMPARE(log.count("holds no vCard file"), 2);
    }

    void seesChangedAddedAndRemovedFilesOnTheNextCall()
    {
        write(QStringLiteral("a.vcf"), card("Ann"));
        write(QStringLiteral("b.vcf"), card("Bob"));
        AddressBook book(folder());
        const AddressBook::People before = book.people();
        QCOMPARE(dumpAll(before), QStringList({"~|Ann|~", "~|Bob|~"}));
        // The pointer is compared, not the content. The first list is still held, so an equal
        // address can only mean the very same list was handed out again.
        QCOMPARE(book.people().get(), before.get()); // nothing changed: nothing re-read

        write(QStringLiteral("a.vcf"), card("Anna"));
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Anna|~", "~|Bob|~"}));

        {
            // This replaces the directory entry with a new file, whereas write() changes the old
            // one in place. The book has to notice both kinds of change.
            QSaveFile replaced(folder() + QStringLiteral("/b.vcf")); // an atomic replace, as sync tools do
            QVERIFY(replaced.open(QIODevice::WriteOnly));
            replaced.write(card("Bobby"));
            QVERIFY(replaced.commit());
        }
        write(QStringLiteral("c.vcf"), card("Cy"));
        // Holds a valid card, so it is the file's name alone that keeps it out.
        write(QStringLiteral("notes.txt"), card("Not a card file"));
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Anna|~", "~|Bobby|~", "~|Cy|~"}));

        QVERIFY(QFile::remove(folder() + QStringLiteral("/a.vcf")));
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Bobby|~", "~|Cy|~"}));

        // The folder itself replaced: read anew.
        QVERIFY(QDir(folder()).removeRecursively());
        // A folder that has gone gives null, not an empty list, even though the same book had
        // people a moment ago. It must also recover once the folder is back.
        QVERIFY(book.people() == nullptr);
        write(QStringLiteral("d.vcf"), card("Dan"));
        QCOMPARE(dumpAll(book.people()), QStringList({"~|Dan|~"}));
    }

    // Null means the folder could not be read, an empty list that it was read and holds nobody.
    // The same book moves from one to the other when the folder appears.
    void noFolderGivesNothingAnEmptyOneNobody()
    {
        AddressBook missing(folder());
        QVERIFY(missing.people() == nullptr);
        QVERIFY(AddressBook(QString()).people() == nullptr);
        QVERIFY(QDir().mkpath(folder()));
        const AddressBook::People empty = missing.people();
        QVERIFY(empty != nullptr);
        QCOMPARE(empty->size(), 0);
    }

    void savingWritesOneNewCardAndChangesNothingElse()
    {
        const QByteArray existing = card("Ann", "u-ann");
        write(QStringLiteral("a.vcf"), existing);
        write(QStringLiteral("notes.txt"), "keep me");
        AddressBook book(folder());
        QCOMPARE(book.people()->size(), 1);

        AddressBookPerson person;
        person.setFirstName(QStringLiteral("Mary"));
        // Comma and semicolon separate values in a card, so they come back intact only if saving
        // escapes them and reading undoes that.
        person.setLastName(QStringLiteral("Ann, Smith; Jr."));
        person.setOrganization(QStringLiteral("Globex Corporation International Holdings, Research & Development"));
        // The empty home number must survive as an entry of its own, and "main" and "home page"
        // test labels that are not the plain types of the format.
        person.setPhones(AddressBookPerson::TextMultiValue{{"work", "+1 555 0100"}, {"home", ""}, {"main", "555 0102"}});
        person.setEmails(AddressBookPerson::TextMultiValue{{"work", "mary@example.com"}});
        person.setUrls(AddressBookPerson::TextMultiValue{{"home page", "https://mary.example"}});
        person.setAddresses(AddressBookPerson::DictionaryMultiValue{
            {"home", QVariantMap{{"Street", "1 Long Road"}, {"City", "Springvale"}, {"ZIP", "97000"}}}});
        // The id is known before anything is saved, and it becomes both the UID and the name of
        // the new file.
        const QString id = book.add(person);
        QVERIFY(!QUuid::fromString(id).isNull());
        QVERIFY(book.save());

        const QStringList files = QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QStringList expectedFiles{id + ".vcf", "a.vcf", "notes.txt"};
        // The id may begin with a digit or a letter, so its place among the other names differs
        // from run to run.
        expectedFiles.sort();
        QCOMPARE(files, expectedFiles);
        QFile a(folder() + QStringLiteral("/a.vcf"));
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), existing);
        QFile written(folder() + QLatin1Char('/') + id + QStringLiteral(".vcf"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QVERIFY(text.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
        // The line break in front makes sure UID starts a line of its own rather than being
        // matched in the middle of another value.
        QVERIFY(text.contains("\r\nUID:" + id.toUtf8() + "\r\n"));
        for (const QByteArray &line : text.split('\n'))
            QVERIFY2(line.size() <= 76, line.constData()); // 75 octets and the CR

        // Seen by this book at once, and by a fresh one.
        QCOMPARE(book.people()->size(), 2);
        const AddressBook::People back = AddressBook(folder()).people();
        QCOMPARE(back->size(), 2);
        // Searched by id, because the new file's random name decides whether this person comes
        // before or after Ann.
        const auto read = std::find_if(back->cbegin(), back->cend(),
                                       [&](const AddressBookPerson &p) { return p.uniqueId() == id; });
        QVERIFY(read != back->cend());
        // Compares what was read back with the person as set in memory. The dump leaves out the
        // id, which was checked just above.
        QCOMPARE(dump(*read), dump(person));
    }

    void savingCreatesAMissingFolderPrivately()
    {
        AddressBook book(folder());
        AddressBookPerson person;
        person.setFirstName(QStringLiteral("Ann"));
        book.add(person);
        QVERIFY(book.save());
        // The folder holds personal data, so nobody but the user gets access to it.
        QCOMPARE(mode(folder()), 0700);
        QCOMPARE(book.people()->size(), 1);
    }

    void aFailedSaveKeepsThePersonForTheNextOne()
    {
        // A plain file at this path makes it impossible to create the folder, which fails the save
        // whatever rights the user has.
        QFile blocker(folder()); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AddressBook book(folder());
        AddressBookPerson person;
        person.setFirstName(QStringLiteral("Bob"));
        book.add(person);
        {
            SystemLog::Capture log;
            QVERIFY(!book.save());
            QCOMPARE(log.count(QStringLiteral("OS X Contacts: could not save")), 1);
        }
        QVERIFY(QFile::remove(folder()));
        // No second add(): the person must still be waiting from the save that failed, and must
        // now be written exactly once.
        QVERIFY(book.save());
        QCOMPARE(dumpAll(book.people()), QStringList({"Bob|~|~"}));
    }

    void sharedSafelyBetweenThreads()
    {
        write(QStringLiteral("a.vcf"), card("Ann"));
        AddressBook book(folder());
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                while (!stop) {
                    const AddressBook::People people = book.people();
                    // a.vcf is there from start to end, so at no moment may a reader see null or
                    // an empty list, even while another thread is loading anew.
                    if (!people || people->isEmpty())
                        ++bad;
                }
            });
        }
        for (int i = 0; i < 50; ++i)
            write(QStringLiteral("f%1.vcf").arg(i), card("P" + QByteArray::number(i)));
        stop = true;
        // The readers use the book and the counters on this stack frame, so they must have ended
        // before the result is read.
        for (auto &reader : readers)
            reader.join();
        QCOMPARE(bad.load(), 0);
        // Ann and the 50 files added, so no change was lost among the concurrent reloads.
        QCOMPARE(book.people()->size(), 51);
    }

    // A search is shown each file's texts as they come in, on whichever thread reads
    // them: every file once, read from it or taken from the index, and nothing of what
    // is already in memory.
    void theTextsOfEachFileReadAreShownOnce()
    {
        QStringList expected;
        for (int i = 0; i < 200; ++i) { // enough for several loading threads
            const QByteArray name = "P" + QByteArray::number(1000 + i);
            write(QStringLiteral("%1.vcf").arg(1000 + i), card(name));
            expected.append(QString::fromLatin1(name) + '\n');
        }
        // The callback may run on several loading threads at once, and the list it appends to has
        // no locking of its own.
        QMutex lock;
        QStringList seen;
        const AddressBook::KeysSeen note = [&](const AddressBook::Keys &keys) {
            QMutexLocker locked(&lock);
            seen.append(QString::fromLatin1(keys.ascii));
        };
        {
            AddressBook book(folder(), cache());
            book.setSearchKeyFunction(&asciiNameKey, "ascii name 1");
            QVERIFY(book.people(note));
            // The order of arrival depends on the threads. The expected names all have four
            // digits, so they are already in sorted order.
            seen.sort();
            QCOMPARE(seen, expected);
            seen.clear();
            // The people are in memory by now, so the second call has nothing to show.
            QVERIFY(book.people(note));
            QVERIFY2(seen.isEmpty(), qPrintable(seen.join(' ')));
            book.finishWriting();
        }
        AddressBook next(folder(), cache());
        next.setSearchKeyFunction(&asciiNameKey, "ascii name 1");
        QVERIFY(next.people(note));
        QCOMPARE(next.filesRead(), 0);
        seen.sort();
        QCOMPARE(seen, expected);
    }

    void aLargeFolderLoadsWholeAndInOrder()
    {
        // Enough files that the first load reads them on several threads, and that
        // their search texts are gathered on several.
        QStringList expected, keys;
        // Numbers from 1000 to 3999 all have four digits, so the order of the file names is the
        // order of the numbers. File 1150 gets a second card that only begins, which should cost
        // one logged line and no person.
        for (int i = 0; i < 3000; ++i) {
            const QByteArray name = "P" + QByteArray::number(1000 + i);
            write(QStringLiteral("%1.vcf").arg(1000 + i), card(name) + (i == 150 ? "BEGIN:VCARD\r\n" : ""));
            expected.append("~|" + QString::fromLatin1(name) + "|~");
            keys.append(QString::fromLatin1(name + "\n/" + name + "!"));
        }
        SystemLog::Capture log;
        AddressBook book(folder());
        book.setSearchKeyFunction(&bothNameKeys);
        QCOMPARE(dumpAll(book.people()), expected);
        QCOMPARE(keysOfEach(*book.people()), keys);
        QCOMPARE(log.count(QStringLiteral("OS X Contacts: skipped card 2 of 1150.vcf: no END:VCARD")), 1);

        // A few changed, one gone: each person's texts still its own, the unchanged
        // ones' taken from what was gathered before.
        write(QStringLiteral("1001.vcf"), card("Q1") + card("Q2"));
        write(QStringLiteral("5000.vcf"), card("Q3"));
        QVERIFY(QFile::remove(folder() + QStringLiteral("/2000.vcf")));
        // Position 1 belongs to 1001.vcf, which now holds two people, so one entry is replaced and
        // one inserted after it.
        expected.replace(1, QStringLiteral("~|Q1|~"));
        expected.insert(2, QStringLiteral("~|Q2|~"));
        keys.replace(1, QStringLiteral("Q1\n/Q1!"));
        keys.insert(2, QStringLiteral("Q2\n/Q2!"));
        // 2000.vcf stood at position 1000 and the insertion moved it to 1001, so removing it has
        // to come after that insertion.
        expected.removeAt(1001);
        keys.removeAt(1001);
        expected.append(QStringLiteral("~|Q3|~"));
        keys.append(QStringLiteral("Q3\n/Q3!"));
        QCOMPARE(dumpAll(book.people()), expected);
        QCOMPARE(keysOfEach(*book.people()), keys);
        // 3000 files from the first load, then only 1001.vcf and 5000.vcf; a removed file is not
        // read.
        QCOMPARE(book.filesRead(), 3002);
    }

    // A process about to end hands the index write to a child: it returns before the
    // index is there, and the index the child leaves is whole (the next process reads
    // no file), however far the write had come when it was handed off.
    void anIndexHandedOffIsWrittenWhole_data()
    {
        QTest::addColumn<int>("files");
        // The two sizes aim at different moments: a single file is done before the write gets
        // going, while 20000 make it long enough to be caught halfway.
        QTest::newRow("before the write began") << 1;
        QTest::newRow("in the middle of a large one") << 20000;
    }
    void anIndexHandedOffIsWrittenWhole()
    {
        QFETCH(int, files);
        for (int i = 0; i < files; ++i)
            write(QStringLiteral("%1.vcf").arg(i), card("P" + QByteArray::number(i)));
        const QString index = AddressBook::IndexFileOf(folder(), cache());
        {
            AddressBook book(folder(), cache());
            QCOMPARE(book.people()->size(), files);
            book.handOffWriting();
        }
        // The hand-off returns before the index exists, so its arrival has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(index), 10000);
        // No temporary of the write is left beside it.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(QFileInfo(index).absolutePath()).entryList(QDir::Files).size(), 1, 10000);
        AddressBook next(folder(), cache());
        QCOMPARE(next.people()->size(), files);
        QCOMPARE(next.filesRead(), 0);
    }

    void sampleAddressBookReadsWhole()
    {
        SystemLog::Capture log;
        // No cache folder is given, so the sample is always read from its files.
        const AddressBook::People people = AddressBook(AddressBook::SampleDirectory()).people();
        QVERIFY(people != nullptr);
        QCOMPARE(people->size(), 30);
        QCOMPARE(log.lines(), QStringList());
        QSet<QString> ids;
        QSet<QString> versions;
        for (const AddressBookPerson &person : *people) {
            ids.insert(person.uniqueId());
            QVERIFY2(!person.firstName().isEmpty() || !person.organization().isEmpty(), qPrintable(dump(person)));
            QVERIFY2(person.phones() && !person.phones()->isEmpty(), qPrintable(dump(person)));
        }
        // A set drops repeats, so 30 entries mean that all 30 people have different ids.
        QCOMPARE(ids.size(), 30);
        QVERIFY(dumpAll(people).contains("Jürgen|Müller|Kettle & Co. tel(work=030 5550111, home=030 5550112) "
                                         "email(=juergen.mueller@example.de) "
                                         "adr(home=City:Königsdorf/Country:Germany/Street:Lindenweg 3/ZIP:50000)"));
    }

    void fileNamesAreOpenedByTheirBytes()
    {
        QVERIFY(QDir().mkpath(folder()));
        // Not valid UTF-8: decoding and encoding the name again would change its bytes.
        const QByteArray name = QFile::encodeName(folder()) + "/caf\xe9-\xff.vcf";
        // Opened through the system call because a QString could not carry these bytes to the file
        // system unchanged. O_EXCL makes it fail if the name were already taken.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        // The content is proper UTF-8, unlike the file name, so a failure here points to the name.
        const QByteArray bytes = card("Caf\xc3\xa9");
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
        SystemLog::Capture log;
        AddressBook book(folder());
        const AddressBook::People people = book.people();
        QVERIFY(people);
        QCOMPARE(people->size(), 1);
        QCOMPARE(people->first().lastName(), QString::fromUtf8("Caf\xc3\xa9"));
        QVERIFY(log.lines().isEmpty());
    }

    // As many people as the cards held, with nothing to read them from.
    void cardsAlwaysGiveAsManyPeopleAsTheyHeld()
    {
        const AddressBookSnapshot::Cards unreadable(nullptr, "gone.vcf", CardFileStamp(), 2);
        // The count given to the constructor decides the size, not what can be read, so positions
        // worked out earlier stay valid.
        QCOMPARE(unreadable.people().size(), 2);
        QVERIFY(unreadable.people().first().uniqueId().isNull());
    }

    // In the order of the names' bytes, read first or taken from the index: names
    // that differ only past their sixteenth byte, that begin as others do, bytes
    // beyond ASCII, upper case before lower.
    void peopleComeInTheOrderOfTheirFileNames()
    {
        std::vector<QByteArray> names{"aaaaaaaaaaaaaaaaX.vcf", "aaaaaaaaaaaaaaaaA.vcf", "aaaaaaaaaaaaaaaa.vcf",
                                      "aaaaaaaaaaaaaaa.vcf", "\xc3\xa9.vcf", "z.vcf", "Z.vcf",
                                      "coll/bbbbbbbbbbbbbbbbb2.vcf", "coll/bbbbbbbbbbbbbbbbb1.vcf", "coll.vcf"};
        // Each person is named after its own file, so the dump shows the file order directly.
        for (const QByteArray &name : names)
            write(QFile::decodeName(name), card(name.left(name.lastIndexOf('.'))));
        // Sorts by unsigned bytes: "Z" (5A) before "a" (61), the name starting with C3 last, and
        // "coll.vcf" before "coll/..." because the dot (2E) comes before the slash (2F).
        std::sort(names.begin(), names.end());
        QStringList expected;
        for (const QByteArray &name : names)
            expected.append(QStringLiteral("~|%1|~").arg(QString::fromUtf8(name.left(name.lastIndexOf('.')))));
        QCOMPARE(dumpAll(AddressBook(folder(), cache()).people()), expected);
        AddressBook again(folder(), cache());
        QCOMPARE(dumpAll(again.people()), expected);
        QCOMPARE(again.filesRead(), 0);
    }

    // The index of a folder that no longer exists goes the next time any index is
    // written; the index of a folder that is still there stays.
    void theIndexOfARemovedFolderGoes()
    {
        // The cards here are written by hand because write() works only inside folder().
        const QString gone = folder() + "-gone";
        QVERIFY(QDir().mkpath(gone));
        QFile file(gone + "/a.vcf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(card("Gone"));
        file.close();
        { AddressBook(gone, cache()).people(); }
        write(QStringLiteral("b.vcf"), card("Bob"));
        { AddressBook(folder(), cache()).people(); }
        // A second index has been written by now, and the first survived it because its folder
        // still exists.
        QVERIFY(QFile::exists(AddressBook::IndexFileOf(gone, cache())));
        QVERIFY(QDir(gone).removeRecursively());
        write(QStringLiteral("c.vcf"), card("Cy")); // a change, so the index is written again
        { AddressBook(folder(), cache()).people(); }
        QVERIFY(!QFile::exists(AddressBook::IndexFileOf(gone, cache())));
        QVERIFY(QFile::exists(AddressBook::IndexFileOf(folder(), cache())));
    }

    // Both names exports give their files are read; others are not.
    void vcfAndVcardFilesAreRead()
    {
        write(QStringLiteral("a.vcf"), card("Ann"));
        // The extension is matched without regard to case.
        write(QStringLiteral("b.VCARD"), card("Bob"));
        write(QStringLiteral("c.txt"), card("Cy"));
        AddressBook book(folder());
        QCOMPARE(dumpAll(book.people()), (QStringList{"~|Ann|~", "~|Bob|~"}));
    }

    // A file past the size limit is skipped with one line naming it; the rest is read.
    void aFileTooLargeIsSkippedAndTheRestRead()
    {
        write(QStringLiteral("a.vcf"), card("Ann"));
        QByteArray huge = card("Huge");
        // Inserted before END, so the card stays well formed and only its size, over 5000 bytes
        // against a limit of 4096, speaks against it.
        huge.insert(huge.indexOf("END:VCARD"), "NOTE:" + QByteArray(5000, 'x') + "\r\n");
        write(QStringLiteral("huge.vcf"), huge);
        write(QStringLiteral("z.vcf"), card("Zoe"));
        SystemLog::Capture log;
        AddressBook book(folder());
        // Has to be set before the first people(), which is when the files are read.
        book.setMaxFileBytes(4096);
        const AddressBook::People people = book.people();
        QVERIFY(people);
        QCOMPARE(people->size(), 2);
        QCOMPARE(people->first().lastName(), QString("Ann"));
        QCOMPARE(people->at(1).lastName(), QString("Zoe"));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains("huge.vcf") && log.lines().first().contains("larger than 4096 bytes"),
                 qPrintable(log.lines().first()));
    }

    void aFolderThatCannotBeReadIsLoggedOnce_data()
    {
        QTest::addColumn<bool>("fileInItsPlace");
        QTest::newRow("missing") << false;
        QTest::newRow("a file in its place") << true;
    }
    // Tells a lasting state from a new event: one line when the folder becomes unreadable, none
    // while it stays so, and another if it fails again after having been readable.
    void aFolderThatCannotBeReadIsLoggedOnce()
    {
        QFETCH(bool, fileInItsPlace);
        if (fileInItsPlace) {
            QFile file(folder());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SystemLog::Capture log;
        AddressBook book(folder());
        QVERIFY(book.people() == nullptr);
        // The same failure a second time must add no line.
        QVERIFY(book.people() == nullptr);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("OS X Contacts: the address book folder " + folder() + " cannot be read: "),
                 qPrintable(log.lines().first()));
        // The message ends with the system's own reason, which differs between the two rows.
        QVERIFY(log.lines().first().contains(fileInItsPlace ? "Not a directory" : "No such file"));
        // The file has to go first, since write() could not create a folder in its place.
        if (fileInItsPlace)
            QFile::remove(folder());
        write(QStringLiteral("a.vcf"), card("Ann"));
        QCOMPARE(book.people()->size(), 1);
        QFile::remove(folder() + "/a.vcf");
        QDir(folder()).removeRecursively();
        QVERIFY(book.people() == nullptr);
        QCOMPARE(log.lines().size(), 2); // logged again once it became unreadable again
    }
};

// Runs the tests with a QCoreApplication, so they need no display but still have the event loop
// that the waiting checks use.
QTEST_GUILESS_MAIN(TestAddressBook)
#include "test_AddressBook.moc"

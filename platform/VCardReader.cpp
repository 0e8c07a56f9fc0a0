/*
 * Turns the bytes of a vCard file into address book people. LineSource joins physical lines into
 * content lines, parseLine splits each into a RawProperty, and Read collects these between
 * BEGIN:VCARD and END:VCARD. At the end of a card, interpret decodes the collected properties
 * together, because the version and the group labels may stand after the properties they affect. A
 * card with a fault is logged and left out while reading goes on with the next one, so one bad
 * card does not cost the rest of the file.
 */
#include "platform/VCardReader.h"

#include "platform/SystemLog.h"

#include <QHash>
#include <QUuid>

#include <cerrno>
#include <iconv.h>

namespace Qel {

namespace {

// One content line split up but not yet decoded: value still holds its transfer encoding, charset
// and backslash escapes, which interpret undoes in that order.
struct RawProperty
{
    QByteArray group; // upper case
    QByteArray name;  // upper case
    QList<QByteArray> types; // lower case
    bool quotedPrintable = false;
    bool base64 = false;
    QByteArray charset;
    QByteArray value;
};

// Where the name and parameters end: the first ":" outside double quotes; -1 without one.
qsizetype valueColon(const QByteArray &line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

// Splits at `separator` outside double quotes.
QList<QByteArray> splitUnquoted(const QByteArray &text, char separator)
{
    // There is at least one part, even for an empty text, so parseLine may call first() unchecked.
    // The quotes stay in the parts.
    QList<QByteArray> parts;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted) {
            parts.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    parts.append(text.mid(start));
    return parts;
}

// Splits "item1.TEL;TYPE=CELL,VOICE:+1555" into group ITEM1, name TEL, types cell and voice, and
// value +1555. Returns false for a line without a colon or with nothing before it, and for an
// empty name such as in "item1.:x"; out may be partly filled by then.
bool parseLine(const QByteArray &line, RawProperty &out)
{
    const qsizetype colon = valueColon(line);
    if (colon <= 0)
        return false;
    out.value = line.mid(colon + 1);
    const QByteArray head = line.left(colon);
    // Most lines have no parameters, so the quote-aware split is spared for them.
    if (!head.contains(';') && !head.contains('"')) {
        out.name = head.trimmed().toUpper();
    } else {
        const QList<QByteArray> parts = splitUnquoted(head, ';');
        out.name = parts.first().trimmed().toUpper();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray &parameter = parts[i];
            const qsizetype equals = parameter.indexOf('=');
            if (equals < 0) {
                // vCard 2.1 writes bare parameters: an encoding or a type.
                const QByteArray bare = parameter.trimmed().toUpper();
                if (bare == "QUOTED-PRINTABLE")
                    out.quotedPrintable = true;
                else if (bare == "BASE64")
                    out.base64 = true;
                else if (!bare.isEmpty() && bare != "8BIT" && bare != "7BIT")
                    out.types.append(bare.toLower());
                continue;
            }
            const QByteArray name = parameter.left(equals).trimmed().toUpper();
            QByteArray value = parameter.mid(equals + 1).trimmed();
            // The quotes go before the comma split, so TYPE="work,cell" gives two types just as
            // TYPE=work,cell does. Several TYPE parameters add up.
            value.replace('"', QByteArray());
            if (name == "TYPE") {
                for (const QByteArray &type : value.split(','))
                    if (!type.trimmed().isEmpty())
                        out.types.append(type.trimmed().toLower());
            } else if (name == "ENCODING") {
                // Sets both flags anew, so a later ENCODING parameter overrides an earlier one.
                out.quotedPrintable = value.toUpper() == "QUOTED-PRINTABLE";
                out.base64 = value.toUpper() == "BASE64" || value.toUpper() == "B";
            } else if (name == "CHARSET") {
                out.charset = value;
            }
        }
    }
    // The last dot separates the group, so a name that contains dots itself would lose all but its
    // final piece to the group.
    const qsizetype dot = out.name.lastIndexOf('.');
    if (dot >= 0) {
        out.group = out.name.left(dot);
        out.name = out.name.mid(dot + 1);
    }
    return !out.name.isEmpty();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Works on bytes, not characters, because one character may span several escapes: "=C3=A9" becomes
// the two UTF-8 bytes of a single letter, which decodeCharset reads afterwards. A "=" without two
// hex digits after it is kept as it stands.
QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size()) {
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        if (in[i] == '=' && i == in.size() - 1)
            break; // a soft line break left at the end
        out.append(in[i]);
    }
    return out;
}

// Text in a 2.1 CHARSET other than UTF-8, through iconv; a charset iconv does not
// know reads as UTF-8, and a byte it cannot convert as U+FFFD.
QString decodeCharset(const QByteArray &bytes, const QByteArray &charset)
{
    const QByteArray name = charset.toUpper();
    if (name.isEmpty() || name == "UTF-8" || name == "UTF8")
        return QString::fromUtf8(bytes);
    iconv_t converter = iconv_open("UTF-8", charset.constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return QString::fromUtf8(bytes);
    QByteArray out;
    // iconv takes a pointer to non-const input, so it gets a copy whose data() is writable.
    QByteArray input = bytes;
    char *in = input.data();
    size_t inLeft = size_t(input.size());
    char buffer[1024];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        // What was converted before an error is kept first, so the replacement character lands in
        // the right place.
        out.append(buffer, qsizetype(outPtr - buffer));
        // E2BIG only means that the 1024-byte buffer is full, and the next round goes on from
        // where iconv stopped. For an invalid or cut-off sequence iconv leaves its pointer at the
        // offending byte; stepping over that byte is what guarantees that the loop ends.
        if (result == size_t(-1) && errno != E2BIG) {
            out.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return QString::fromUtf8(out);
}

// Undoes a value's backslash escapes. vCard 2.1 escapes only ";" (and the backslash
// before it); 3.0 and 4.0 also "," and line breaks.
QString unescape(QStringView text, bool version21)
{
    if (!text.contains(QLatin1Char('\\')))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash that starts no known escape, or that ends the text, is kept. In 2.1 text
        // "\n" therefore stays two characters, so a Windows path is not broken up.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if (next == QLatin1Char(';') || next == QLatin1Char('\\')) {
                out.append(next);
                ++i;
                continue;
            }
            if (!version21) {
                if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
                    out.append(QLatin1Char('\n'));
                    ++i;
                    continue;
                }
                if (next == QLatin1Char(',') || next == QLatin1Char(':')) {
                    out.append(next);
                    ++i;
                    continue;
                }
            }
        }
        out.append(c);
    }
    return out;
}

// The components of a structured value (N, ORG, ADR), split at unescaped ";".
QStringList components(const QString &text, bool version21)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Steps over the escaped character, so neither "\;" nor the second half of "\\" is looked
        // at again.
        if (text[i] == QLatin1Char('\\'))
            ++i;
        else if (text[i] == QLatin1Char(';')) {
            parts.append(unescape(QStringView(text).mid(start, i - start), version21));
            start = i + 1;
        }
    }
    parts.append(unescape(QStringView(text).mid(start), version21));
    return parts;
}

// Gives a null text, not merely an empty one, for blank input, because interpret and Read test for
// missing names and ids with isNull().
QString nonEmpty(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : trimmed;
}

// A label the user gave through the property's group wins over the types. Without one, a TEL with
// the types pref, cell and voice is labelled "cell"; if no type is left the label is empty.
QString labelOf(const RawProperty &property, const QHash<QByteArray, QString> &groupLabels)
{
    if (!property.group.isEmpty()) {
        const auto it = groupLabels.constFind(property.group);
        if (it != groupLabels.constEnd())
            return *it;
    }
    QStringList types;
    for (const QByteArray &type : property.types) {
        // "pref" marks a preference, "voice" and "internet" are the defaults of TEL and EMAIL.
        if (type == "pref" || (property.name == "TEL" && type == "voice")
            || (property.name == "EMAIL" && type == "internet"))
            continue;
        types.append(QString::fromUtf8(type));
    }
    return types.join(QLatin1Char(','));
}

// A card's properties read into a person; a text naming the fault when it cannot be.
QString interpret(const QList<RawProperty> &properties, AddressBookPerson &person)
{
    // The version is settled in a pass of its own because it decides how every later value is
    // unescaped. A card without VERSION is read by the rules of 3.0 and 4.0.
    bool version21 = false;
    for (const RawProperty &property : properties) {
        if (property.name != "VERSION")
            continue;
        const QByteArray version = property.value.trimmed();
        if (version == "2.1")
            version21 = true;
        else if (version != "3.0" && version != "4.0")
            return QStringLiteral("unsupported VERSION ") + QString::fromUtf8(version);
    }

    // Collected before the properties are read, since a label may follow the line it names:
    // "item1.X-ABLABEL:Desk" labels "item1.TEL:...". For a repeated group the last label counts.
    QHash<QByteArray, QString> groupLabels;
    for (const RawProperty &property : properties) {
        if (property.name == "X-ABLABEL" && !property.group.isEmpty()) {
            QString label = unescape(QString::fromUtf8(property.value), version21).trimmed();
            // Address-book programs wrap their built-in labels as "_$!<Label>!$_".
            if (label.startsWith(QLatin1String("_$!<")) && label.endsWith(QLatin1String(">!$_")))
                label = label.mid(4, label.size() - 8);
            groupLabels.insert(property.group, label);
        }
    }

    // These stay unset when the card has no such property, which keeps "none given" apart from an
    // empty list.
    std::optional<AddressBookPerson::TextMultiValue> phones, emails, urls;
    std::optional<AddressBookPerson::DictionaryMultiValue> addresses;
    QString formattedName;
    for (const RawProperty &property : properties) {
        const QByteArray &name = property.name;
        if (name != "UID" && name != "N" && name != "FN" && name != "ORG" && name != "TEL" && name != "EMAIL"
            && name != "ADR" && name != "URL")
            continue;
        // Transfer encoding first, then charset, then escapes: each step needs the result of the
        // one before. For UID, N, FN and ORG a repeated property replaces the earlier one, while
        // TEL, EMAIL, ADR and URL add up in card order.
        const QByteArray bytes = property.quotedPrintable ? decodeQuotedPrintable(property.value) : property.value;
        const QString text = decodeCharset(bytes, property.charset);
        if (name == "UID") {
            person.setUniqueId(nonEmpty(unescape(text, version21)));
        } else if (name == "N") {
            const QStringList parts = components(text, version21);
            person.setLastName(nonEmpty(parts.value(0)));
            person.setFirstName(nonEmpty(parts.value(1)));
        } else if (name == "FN") {
            formattedName = unescape(text, version21).trimmed();
        } else if (name == "ORG") {
            person.setOrganization(nonEmpty(components(text, version21).value(0)));
        } else if (name == "ADR") {
            const QStringList parts = components(text, version21);
            QVariantMap address;
            // value(index) gives an empty text beyond the last component, so a short ADR just sets
            // fewer keys. Component 1, the extended address, is not taken over.
            const auto put = [&](const QString &key, int index) {
                const QString value = parts.value(index).trimmed();
                if (!value.isEmpty())
                    address.insert(key, value);
            };
            put(AddressBookPerson::POBoxKey, 0);
            put(AddressBookPerson::StreetKey, 2);
            put(AddressBookPerson::CityKey, 3);
            put(AddressBookPerson::StateKey, 4);
            put(AddressBookPerson::ZIPKey, 5);
            put(AddressBookPerson::CountryKey, 6);
            if (!addresses)
                addresses.emplace();
            addresses->append({labelOf(property, groupLabels), address});
        } else {
            QString value = unescape(text, version21).trimmed();
            // vCard 4.0 writes numbers as tel: URIs.
            if (name == "TEL" && value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                value = value.mid(4);
            // Only TEL, EMAIL and URL get here, the filter at the top of the loop having dropped
            // all other names, so the last choice is URL.
            auto &target = name == "TEL" ? phones : name == "EMAIL" ? emails : urls;
            if (!target)
                target.emplace();
            target->append({labelOf(property, groupLabels), value});
        }
    }
    // A card that names its person only in FN (allowed by vCard 4.0) keeps that name
    // as the first name, unless FN merely repeats the organisation of a company card.
    if (person.firstName().isNull() && person.lastName().isNull() && !formattedName.isEmpty()
        && formattedName != person.organization())
        person.setFirstName(formattedName);
    person.setPhones(std::move(phones));
    person.setEmails(std::move(emails));
    person.setAddresses(std::move(addresses));
    person.setUrls(std::move(urls));
    return {};
}

// A fixed namespace for the ids of cards without a UID.
const QUuid &idNamespace()
{
    // The ids of cards without a UID are derived from this value, so changing it would give all of
    // them new ids.
    static const QUuid ns(QStringLiteral("{4f0c8a52-6d1e-4b1f-9c57-1e0d3c2a9b60}"));
    return ns;
}

// Walks the file by physical lines and hands out joined content lines. It keeps a reference to the
// bytes, so they must outlive it.
class LineSource
{
public:
    explicit LineSource(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        // A UTF-8 byte order mark would otherwise become part of the first name and hide the first
        // BEGIN.
        if (m_bytes.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
    }
    bool atEnd() const { return m_pos >= m_bytes.size(); }
    int lineNumber() const { return m_line; }

    // The current physical line without its LF or CRLF, as a view into the file's bytes; the
    // position does not move. A last line without a line break is returned too.
    QByteArrayView peek() const
    {
        qsizetype end = m_bytes.indexOf('\n', m_pos);
        if (end < 0)
            end = m_bytes.size();
        qsizetype stop = end;
        if (stop > m_pos && m_bytes[stop - 1] == '\r')
            --stop;
        return QByteArrayView(m_bytes.constData() + m_pos, stop - m_pos);
    }
    void advance()
    {
        const qsizetype end = m_bytes.indexOf('\n', m_pos);
        m_pos = end < 0 ? m_bytes.size() : end + 1;
        ++m_line;
    }

    // The next content line: folded continuations (a leading space or tab) and 2.1's
    // quoted-printable soft line breaks (a trailing "=") joined in. Whether the line is
    // quoted-printable is decided once, when the colon ending its parameters is found,
    // so joining stays linear in the line's length.
    QByteArray next()
    {
        QByteArray line = peek().toByteArray();
        advance();
        // scanned and quoted live across the calls of findColon, so that each call goes on where
        // the last one stopped. Only quoted-printable joining shortens the line, and that starts
        // after the colon is found, so scanned never points past the end.
        qsizetype scanned = 0;
        bool quoted = false;
        bool colonFound = false;
        bool quotedPrintable = false;
        const auto findColon = [&] {
            for (; !colonFound && scanned < line.size(); ++scanned) {
                if (line[scanned] == '"') {
                    quoted = !quoted;
                } else if (line[scanned] == ':' && !quoted) {
                    colonFound = true;
                    // Looks only at the part before the colon, so a value that mentions the
                    // encoding does not switch joining on.
                    quotedPrintable = scanned > 0 && line.left(scanned).toUpper().contains("QUOTED-PRINTABLE");
                }
            }
        };
        findColon();
        while (!atEnd()) {
            const QByteArrayView following = peek();
            // Checked before folding, so that a space at the start of the following line is kept
            // as content. "caf=" followed by "=C3=A9" becomes "caf=C3=A9".
            if (quotedPrintable && line.endsWith('=')) {
                line.chop(1);
                line.append(following);
            } else if (!following.isEmpty() && (following[0] == ' ' || following[0] == '\t')) {
                // The single space or tab only marks the fold: "NOTE:ab" and " cd" make
                // "NOTE:abcd".
                line.append(following.sliced(1));
            } else {
                break;
            }
            advance();
            // The parameters themselves may be folded, so the colon may only turn up in a
            // continuation.
            if (!colonFound)
                findColon();
        }
        return line;
    }

private:
    const QByteArray &m_bytes;
    qsizetype m_pos = 0;
    int m_line = 0;
};

} // namespace

// Keeps a small state machine: inCard says whether lines belong to a card, and problem holds that
// card's fault. After a fault the lines are still read up to END or the next BEGIN, so that the
// following card starts in step.
QList<AddressBookPerson> VCardReader::Read(const QByteArray &bytes, const QString &fileName)
{
    QList<AddressBookPerson> people;
    LineSource lines(bytes);
    bool inCard = false;
    int cardIndex = 0;
    QList<RawProperty> properties;
    QString problem;

    const auto skip = [&](const QString &reason) {
        SystemLog::Write(QStringLiteral("OS X Contacts: skipped card %@ of %@: %@"),
                         {QString::number(cardIndex), fileName, reason});
    };
    // Closes the current card, adding it to people or logging why not. A fault noted while reading
    // lines comes first, and interpret is then not run at all.
    const auto finish = [&] {
        AddressBookPerson person;
        if (problem.isEmpty())
            problem = interpret(properties, person);
        if (!problem.isEmpty()) {
            skip(problem);
            return;
        }
        // Built from the file name and the card's place in it, as in "a.vcf#2", so reading an
        // unchanged file again gives the same id. Renaming the file or inserting a card ahead of
        // it changes the id.
        if (person.uniqueId().isNull())
            person.setUniqueId(QUuid::createUuidV5(idNamespace(), fileName + QLatin1Char('#') + QString::number(cardIndex))
                                   .toString(QUuid::WithoutBraces));
        people.append(std::move(person));
    };

    // vCard 2.1 lets base64 data (a PHOTO, say) run on over lines of their own, not
    // always indented, up to an empty line.
    bool inBase64 = false;
    while (!lines.atEnd()) {
        // Taken before next(), which may consume several physical lines; messages thus name the
        // line where the property starts, counted from 1.
        const int lineNumber = lines.lineNumber() + 1;
        const QByteArray line = lines.next();
        if (line.trimmed().isEmpty()) {
            inBase64 = false;
            continue;
        }
        RawProperty property;
        const bool parsed = parseLine(line, property);
        // A group prefix rules out a marker, while case and surrounding blanks do not matter.
        const bool marker = parsed && property.group.isEmpty() && property.value.trimmed().toUpper() == "VCARD";
        if (marker && property.name == "BEGIN") {
            if (inCard) {
                // Finished before cardIndex goes up, so the log names the card that was left open.
                problem = QStringLiteral("no END:VCARD before the next card");
                finish();
            }
            inCard = true;
            // Counts skipped cards as well, so a faulty card does not shift the numbers, and with
            // them the derived ids, of those after it.
            ++cardIndex;
            properties.clear();
            problem.clear();
            continue;
        }
        if (!inCard)
            continue; // text between cards belongs to none
        if (marker && property.name == "END") {
            finish();
            inCard = false;
            continue;
        }
        // Base64 text contains no colon, so its unindented lines fail to parse and are passed over
        // here instead of spoiling the card. END was tested earlier and so closes the card even
        // without the empty line.
        if (!parsed && inBase64)
            continue;
        inBase64 = parsed && property.base64;
        if (!parsed) {
            // Only the first bad line is reported.
            if (problem.isEmpty())
                problem = QStringLiteral("line %1 is not a property").arg(lineNumber);
            continue;
        }
        properties.append(std::move(property));
    }
    // The file ended inside a card, which may be cut short, so it is skipped rather than kept in
    // part.
    if (inCard) {
        problem = QStringLiteral("no END:VCARD");
        finish();
    }
    return people;
}

} // namespace Qel

#include "platform/addressbook/VCardReader.h"

#include "platform/SystemLog.h"

#include <QFile>
#include <QUuid>
#include <QVarLengthArray>

#include <vector>

#include <cerrno>
#include <iconv.h>

namespace Qel {

namespace {

// Where the cards of one file are read, views into the file's bytes stay valid; the
// few texts that have to be made (a folded line, a parameter without its quotes) are
// kept here until the card they belong to is read.
class Arena
{
public:
    QByteArrayView keep(QByteArray bytes)
    {
        m_kept.push_back(std::move(bytes));
        return m_kept.back();
    }
    void clear() { m_kept.clear(); }

private:
    std::vector<QByteArray> m_kept; // a QByteArray's data stays where it is when it moves
};

bool equalsIgnoringCase(QByteArrayView text, QByteArrayView lowerCase)
{
    if (text.size() != lowerCase.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lowerCase[i])
            return false;
    }
    return true;
}

QByteArray asciiLower(QByteArrayView text)
{
    QByteArray lower = text.toByteArray();
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

struct RawProperty
{
    QByteArrayView group;
    QByteArrayView name;
    QVarLengthArray<QByteArrayView, 4> types; // as written: compared ignoring case
    bool quotedPrintable = false;
    bool base64 = false;
    QByteArrayView charset;
    QByteArrayView value;
    int pref = 101; // vCard 4.0's PREF (1 most preferred); 101 without one

    bool is(QByteArrayView lowerCaseName) const { return equalsIgnoringCase(name, lowerCaseName); }
};

// Where the name and parameters end: the first ":" outside double quotes; -1 without one.
qsizetype valueColon(QByteArrayView line)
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

// Calls part(view) for each piece of `text` split at `separator` outside double quotes.
template<typename Part>
void splitUnquoted(QByteArrayView text, char separator, const Part &part)
{
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted) {
            part(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    part(text.sliced(start));
}

bool parseLine(QByteArrayView line, RawProperty &out, Arena &arena)
{
    const qsizetype colon = valueColon(line);
    if (colon <= 0)
        return false;
    out.value = line.sliced(colon + 1);
    const QByteArrayView head = line.first(colon);
    if (!head.contains(';') && !head.contains('"')) {
        out.name = head.trimmed();
    } else {
        bool first = true;
        splitUnquoted(head, ';', [&](QByteArrayView parameter) {
            if (first) {
                out.name = parameter.trimmed();
                first = false;
                return;
            }
            const qsizetype equals = parameter.indexOf('=');
            if (equals < 0) {
                // vCard 2.1 writes bare parameters: an encoding or a type.
                const QByteArrayView bare = parameter.trimmed();
                if (equalsIgnoringCase(bare, "quoted-printable"))
                    out.quotedPrintable = true;
                else if (equalsIgnoringCase(bare, "base64"))
                    out.base64 = true;
                else if (!bare.isEmpty() && !equalsIgnoringCase(bare, "8bit") && !equalsIgnoringCase(bare, "7bit"))
                    out.types.append(bare);
                return;
            }
            const QByteArrayView name = parameter.first(equals).trimmed();
            QByteArrayView value = parameter.sliced(equals + 1).trimmed();
            if (value.contains('"')) {
                QByteArray unquoted = value.toByteArray();
                unquoted.replace('"', QByteArray());
                value = arena.keep(std::move(unquoted));
            }
            if (equalsIgnoringCase(name, "type")) {
                splitUnquoted(value, ',', [&](QByteArrayView type) {
                    if (!type.trimmed().isEmpty())
                        out.types.append(type.trimmed());
                });
            } else if (equalsIgnoringCase(name, "encoding")) {
                out.quotedPrintable = equalsIgnoringCase(value, "quoted-printable");
                out.base64 = equalsIgnoringCase(value, "base64") || equalsIgnoringCase(value, "b");
            } else if (equalsIgnoringCase(name, "charset")) {
                out.charset = value;
            } else if (equalsIgnoringCase(name, "pref")) {
                bool ok = false;
                const int pref = value.toInt(&ok);
                if (ok && pref >= 1 && pref <= 100)
                    out.pref = pref;
            }
        });
    }
    const qsizetype dot = out.name.lastIndexOf('.');
    if (dot >= 0) {
        out.group = out.name.first(dot);
        out.name = out.name.sliced(dot + 1);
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

QByteArray decodeQuotedPrintable(QByteArrayView in)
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

// Whether a value in `charset` is UTF-8.
bool isUtf8(QByteArrayView charset)
{
    return charset.isEmpty() || equalsIgnoringCase(charset, "utf-8") || equalsIgnoringCase(charset, "utf8");
}

// Text in a 2.1 CHARSET other than UTF-8, through iconv; a charset iconv does not
// know reads as UTF-8, and a byte it cannot convert as U+FFFD.
QString decodeCharset(QByteArrayView bytes, QByteArrayView charset)
{
    if (isUtf8(charset))
        return QString::fromUtf8(bytes);
    iconv_t converter = iconv_open("UTF-8", charset.toByteArray().constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return QString::fromUtf8(bytes);
    QByteArray out;
    QByteArray input = bytes.toByteArray();
    char *in = input.data();
    size_t inLeft = size_t(input.size());
    char buffer[1024];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, qsizetype(outPtr - buffer));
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

// A text without backslashes taken as it is, without a copy.
QString unescape(QString &&text, bool version21)
{
    if (!text.contains(QLatin1Char('\\')))
        return std::move(text);
    return unescape(QStringView(text), version21);
}

// Component `index` of a structured value (N, ORG, ADR), split at unescaped ";",
// still escaped; empty past the last one. Of its text, or of its UTF-8 bytes (";"
// and "\\" are never part of a longer character there).
template<typename View>
View componentOf(View text, int index)
{
    qsizetype start = 0;
    int at = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == ';') {
            if (at == index)
                return text.sliced(start, i - start);
            ++at;
            start = i + 1;
        }
    }
    return at == index ? text.sliced(start) : View();
}

QString nonEmpty(QString &&text)
{
    QString trimmed = std::move(text).trimmed();
    return trimmed.isEmpty() ? QString() : trimmed;
}

// As component(), of a value's UTF-8 bytes: one text made for the part, none for the whole.
QString component(QByteArrayView utf8, int index, bool version21)
{
    return nonEmpty(unescape(QString::fromUtf8(componentOf(utf8, index)), version21));
}

QString component(QStringView text, int index, bool version21)
{
    return nonEmpty(unescape(componentOf(text, index), version21));
}

// The labels of a card's groups ("item1.X-ABLabel"); groups compared ignoring case.
class GroupLabels
{
public:
    void set(QByteArrayView group, QString label)
    {
        for (auto &[known, text] : m_labels) {
            if (known.compare(group, Qt::CaseInsensitive) == 0) {
                text = std::move(label);
                return;
            }
        }
        m_labels.append({group, std::move(label)});
    }
    const QString *find(QByteArrayView group) const
    {
        for (const auto &[known, text] : m_labels) {
            if (known.compare(group, Qt::CaseInsensitive) == 0)
                return &text;
        }
        return nullptr;
    }

private:
    QVarLengthArray<std::pair<QByteArrayView, QString>, 4> m_labels;
};

QString labelOf(const RawProperty &property, const GroupLabels &groupLabels)
{
    if (!property.group.isEmpty()) {
        if (const QString *label = groupLabels.find(property.group))
            return *label;
    }
    QByteArray types;
    for (const QByteArrayView type : property.types) {
        // "pref" marks a preference, "voice" and "internet" are the defaults of TEL and EMAIL.
        if (equalsIgnoringCase(type, "pref") || (property.is("tel") && equalsIgnoringCase(type, "voice"))
            || (property.is("email") && equalsIgnoringCase(type, "internet")))
            continue;
        if (!types.isEmpty())
            types.append(',');
        types.append(asciiLower(type));
    }
    return AddressBookPerson::SharedLabel(QString::fromUtf8(types));
}

// A card's properties read into a person; a text naming the fault when it cannot be.
QString interpret(const std::vector<RawProperty> &properties, AddressBookPerson &person, VCardReader::Detail detail)
{
    const bool whole = detail == VCardReader::Detail::Whole;
    bool version21 = false;
    for (const RawProperty &property : properties) {
        if (!property.is("version"))
            continue;
        const QByteArrayView version = property.value.trimmed();
        // Phones wrote 1.0, whose syntax is 2.1's.
        if (version == "2.1" || version == "1.0")
            version21 = true;
        else if (version != "3.0" && version != "4.0")
            return QStringLiteral("unsupported VERSION ") + QString::fromUtf8(version);
    }

    GroupLabels groupLabels;
    for (const RawProperty &property : properties) {
        if (whole && property.is("x-ablabel") && !property.group.isEmpty()) {
            QString label = unescape(QString::fromUtf8(property.value), version21).trimmed();
            // Address-book programs wrap their built-in labels as "_$!<Label>!$_".
            if (label.startsWith(QLatin1String("_$!<")) && label.endsWith(QLatin1String(">!$_")))
                label = label.mid(4, label.size() - 8);
            groupLabels.set(property.group, AddressBookPerson::SharedLabel(label));
        }
    }

    enum Kind { Uid, N, Fn, Org, Tel, Email, Adr, Url, Other };
    // Views of known length: a property's kind is asked several times a card.
    static constexpr std::pair<QByteArrayView, Kind> kKinds[] = {
        {QByteArrayView("uid"), Uid}, {QByteArrayView("n"), N},     {QByteArrayView("fn"), Fn},
        {QByteArrayView("org"), Org}, {QByteArrayView("tel"), Tel}, {QByteArrayView("adr"), Adr},
        {QByteArrayView("email"), Email}, {QByteArrayView("url"), Url}};
    const auto kindOf = [whole](const RawProperty &property) {
        for (const auto &[name, known] : kKinds) {
            if (property.is(name))
                return whole || (known != Uid && known != Adr && known != Url) ? known : Other;
        }
        return Other;
    };
    // Each list sized once, exactly: a large address book holds hundreds of thousands.
    int counts[Other + 1] = {};
    for (const RawProperty &property : properties)
        ++counts[kindOf(property)];
    std::optional<AddressBookPerson::TextMultiValue> phones, emails, urls;
    std::optional<AddressBookPerson::DictionaryMultiValue> addresses;
    const auto sized = [&](auto &list, Kind kind) {
        if (counts[kind] > 0) {
            list.emplace();
            list->reserve(counts[kind]);
        }
    };
    sized(phones, Tel);
    sized(emails, Email);
    sized(urls, Url);
    sized(addresses, Adr);
    bool version40 = false;
    for (const RawProperty &property : properties)
        version40 = version40 || (property.is("version") && property.value.trimmed() == "4.0");
    // N, FN, ORG and UID name one thing each: where a card repeats one, the first is
    // taken, or in 4.0 the one with the lowest PREF (the first of those).
    const RawProperty *chosen[Other + 1] = {};
    for (const RawProperty &property : properties) {
        const Kind kind = kindOf(property);
        if (kind != Uid && kind != N && kind != Fn && kind != Org)
            continue;
        if (!chosen[kind] || (version40 && property.pref < chosen[kind]->pref))
            chosen[kind] = &property;
    }
    QString formattedName;
    for (const RawProperty &property : properties) {
        const Kind kind = kindOf(property);
        if (kind == Other)
            continue;
        if ((kind == Uid || kind == N || kind == Fn || kind == Org) && chosen[kind] != &property)
            continue;
        // The names and the organisation taken apart on their bytes where those are
        // the text as it is.
        if ((kind == N || kind == Org) && !property.quotedPrintable && isUtf8(property.charset)) {
            if (kind == N) {
                person.setLastName(component(property.value, 0, version21));
                person.setFirstName(component(property.value, 1, version21));
            } else {
                person.setOrganization(component(property.value, 0, version21));
            }
            continue;
        }
        QString text = property.quotedPrintable ? decodeCharset(decodeQuotedPrintable(property.value), property.charset)
                                                : decodeCharset(property.value, property.charset);
        switch (kind) {
        case Uid:
            person.setUniqueId(nonEmpty(unescape(std::move(text), version21)));
            break;
        case N:
            person.setLastName(component(text, 0, version21));
            person.setFirstName(component(text, 1, version21));
            break;
        case Fn:
            formattedName = unescape(std::move(text), version21).trimmed();
            break;
        case Org:
            person.setOrganization(component(text, 0, version21));
            break;
        case Adr: {
            QVariantMap address;
            const auto put = [&](const QString &key, int index) {
                QString value = component(text, index, version21);
                if (!value.isNull())
                    address.insert(key, std::move(value));
            };
            put(AddressBookPerson::POBoxKey, 0);
            put(AddressBookPerson::StreetKey, 2);
            put(AddressBookPerson::CityKey, 3);
            put(AddressBookPerson::StateKey, 4);
            put(AddressBookPerson::ZIPKey, 5);
            put(AddressBookPerson::CountryKey, 6);
            addresses->append({labelOf(property, groupLabels), std::move(address)});
            break;
        }
        default: {
            QString value = unescape(std::move(text), version21).trimmed();
            // vCard 4.0 writes numbers as tel: URIs.
            if (kind == Tel && value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                value.remove(0, 4);
            auto &target = kind == Tel ? phones : kind == Email ? emails : urls;
            target->append({whole ? labelOf(property, groupLabels) : QString(), std::move(value)});
        }
        }
    }
    // A card that names its person only in FN (allowed by vCard 4.0) keeps that name
    // as the first name, unless FN merely repeats the organisation of a company card.
    if (person.firstName().isNull() && person.lastName().isNull() && !formattedName.isEmpty()
        && formattedName != person.organization())
        person.setFirstName(formattedName);
    if (!formattedName.isEmpty())
        person.setFormattedName(formattedName);
    person.setPhones(std::move(phones));
    person.setEmails(std::move(emails));
    person.setAddresses(std::move(addresses));
    person.setUrls(std::move(urls));
    return {};
}

// A fixed namespace for the ids of cards without a UID.
const QUuid &idNamespace()
{
    static const QUuid ns(QStringLiteral("{4f0c8a52-6d1e-4b1f-9c57-1e0d3c2a9b60}"));
    return ns;
}

class LineSource
{
public:
    LineSource(const QByteArray &bytes, Arena &arena)
        : m_bytes(bytes)
        , m_arena(arena)
    {
        if (m_bytes.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
    }
    bool atEnd() const { return m_pos >= m_bytes.size(); }
    int lineNumber() const { return m_line; }

    // The next content line: folded continuations (a leading space or tab) and 2.1's
    // quoted-printable soft line breaks (a trailing "=") joined in. Whether the line is
    // quoted-printable is decided once, when the colon ending its parameters is found,
    // so joining stays linear in the line's length. A line that continues on no other
    // is a view into the file; a joined one is kept in the arena.
    QByteArrayView next()
    {
        const QByteArrayView first = peek();
        advance();
        QByteArray joined;
        bool isJoined = false;
        const auto line = [&]() -> QByteArrayView { return isJoined ? QByteArrayView(joined) : first; };
        qsizetype scanned = 0;
        bool quoted = false;
        bool colonFound = false;
        bool quotedPrintable = false;
        const auto findColon = [&] {
            const QByteArrayView text = line();
            for (; !colonFound && scanned < text.size(); ++scanned) {
                if (text[scanned] == '"') {
                    quoted = !quoted;
                } else if (text[scanned] == ':' && !quoted) {
                    colonFound = true;
                    quotedPrintable = scanned > 0 && containsIgnoringCase(text.first(scanned), "quoted-printable");
                }
            }
        };
        findColon();
        while (!atEnd()) {
            const QByteArrayView following = peek();
            const bool softBreak = quotedPrintable && line().endsWith('=');
            const bool folded = !following.isEmpty() && (following[0] == ' ' || following[0] == '\t');
            if (!softBreak && !folded)
                break;
            if (!isJoined) {
                joined = first.toByteArray();
                isJoined = true;
            }
            if (softBreak) {
                joined.chop(1);
                joined.append(following);
            } else {
                joined.append(following.sliced(1));
            }
            advance();
            if (!colonFound)
                findColon();
        }
        return isJoined ? m_arena.keep(std::move(joined)) : first;
    }

private:
    static bool containsIgnoringCase(QByteArrayView text, QByteArrayView lowerCase)
    {
        for (qsizetype i = 0; i + lowerCase.size() <= text.size(); ++i) {
            if (equalsIgnoringCase(text.sliced(i, lowerCase.size()), lowerCase))
                return true;
        }
        return false;
    }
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

    const QByteArray &m_bytes;
    Arena &m_arena;
    qsizetype m_pos = 0;
    int m_line = 0;
};

} // namespace

namespace {

// A file some phones and PIM programs write in UTF-16: told by its byte-order mark or
// by the NULs around "BEGIN:VCARD", and read as UTF-8 from here on. Nothing when the
// file is UTF-16 that does not decode; the bytes themselves when it is not UTF-16.
std::optional<QByteArray> asUtf8(const QByteArray &bytes)
{
    const bool bomBE = bytes.startsWith("\xfe\xff");
    const bool bomLE = bytes.startsWith("\xff\xfe");
    const QByteArrayView head = QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 64));
    const bool nulBE = !bomBE && !bomLE && head.indexOf(QByteArrayView("\0B\0E\0G\0I\0N", 10)) >= 0;
    const bool nulLE = !bomBE && !bomLE && !nulBE && head.indexOf(QByteArrayView("B\0E\0G\0I\0N\0", 10)) >= 0;
    if (!bomBE && !bomLE && !nulBE && !nulLE)
        return bytes;
    const bool bigEndian = bomBE || nulBE;
    const qsizetype start = (bomBE || bomLE) ? 2 : 0;
    if ((bytes.size() - start) % 2 != 0)
        return std::nullopt;
    QString text(((bytes.size() - start) / 2), Qt::Uninitialized);
    for (qsizetype i = start, j = 0; i + 1 < bytes.size(); i += 2, ++j) {
        const uchar a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
        text[j] = QChar(bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a));
    }
    if (!text.isValidUtf16())
        return std::nullopt;
    return text.toUtf8();
}

} // namespace

namespace {

// `fileName()` gives the file's name as log lines and ids show it.
template<typename Name>
QList<AddressBookPerson> readCards(const QByteArray &raw, const Name &fileName, bool logSkipped, VCardReader::Detail detail)
{
    using Detail = VCardReader::Detail;
    const auto log = [logSkipped](const QString &format, std::initializer_list<QString> arguments) {
        if (logSkipped)
            SystemLog::Write(format, arguments);
    };
    const std::optional<QByteArray> decoded = asUtf8(raw);
    if (!decoded) {
        log(QStringLiteral("OS X Contacts: skipped %@: its encoding (UTF-16) cannot be read"), {fileName()});
        return {};
    }
    const QByteArray &bytes = *decoded;
    QList<AddressBookPerson> people;
    Arena arena;
    LineSource lines(bytes, arena);
    bool inCard = false;
    int cardIndex = 0;
    // Kept by the thread from file to file: a usual card's properties fit without
    // growing, and a folder of one-card files does not allocate them for each.
    thread_local std::vector<RawProperty> properties;
    properties.clear();
    properties.reserve(24);
    struct Cleared
    {
        ~Cleared() { properties.clear(); } // it holds views of this file's bytes
    } cleared;
    QString problem;

    const auto skip = [&](const QString &reason) {
        log(QStringLiteral("OS X Contacts: skipped card %@ of %@: %@"),
                         {QString::number(cardIndex), fileName(), reason});
    };
    const auto finish = [&] {
        AddressBookPerson person;
        if (problem.isEmpty())
            problem = interpret(properties, person, detail);
        if (!problem.isEmpty()) {
            skip(problem);
            return;
        }
        if (person.uniqueId().isNull() && detail == Detail::Whole)
            person.setUniqueId(QUuid::createUuidV5(idNamespace(), fileName() + QLatin1Char('#') + QString::number(cardIndex))
                                   .toString(QUuid::WithoutBraces));
        people.append(std::move(person));
    };

    // vCard 2.1 lets base64 data (a PHOTO, say) run on over lines of their own, not
    // always indented, up to an empty line.
    bool inBase64 = false;
    while (!lines.atEnd()) {
        const int lineNumber = lines.lineNumber() + 1;
        const QByteArrayView line = lines.next();
        if (line.trimmed().isEmpty()) {
            inBase64 = false;
            continue;
        }
        RawProperty property;
        const bool parsed = parseLine(line, property, arena);
        const bool marker = parsed && property.group.isEmpty() && equalsIgnoringCase(property.value.trimmed(), "vcard");
        if (marker && property.is("begin")) {
            if (inCard) {
                problem = QStringLiteral("no END:VCARD before the next card");
                finish();
            }
            inCard = true;
            ++cardIndex;
            properties.clear();
            arena.clear(); // nothing of the card before is read from here on
            problem.clear();
            continue;
        }
        if (!inCard)
            continue; // text between cards belongs to none
        if (marker && property.is("end")) {
            finish();
            inCard = false;
            continue;
        }
        if (!parsed && inBase64)
            continue;
        inBase64 = parsed && property.base64;
        if (!parsed) {
            // One bad line costs that line, not the card and its numbers.
            log(QStringLiteral("OS X Contacts: skipped line %@ of %@: not a property"),
                             {QString::number(lineNumber), fileName()});
            continue;
        }
        properties.push_back(std::move(property));
    }
    if (inCard) {
        problem = QStringLiteral("no END:VCARD");
        finish();
    }
    // A list with room for many more (a large export's) gives it back; the little
    // room of a one-card file's costs less than a copy.
    if (people.capacity() - people.size() > 8)
        people.squeeze();
    return people;
}

} // namespace

QList<AddressBookPerson> VCardReader::Read(const QByteArray &bytes, const QString &fileName, bool logSkipped, Detail detail)
{
    return readCards(bytes, [&fileName] { return fileName; }, logSkipped, detail);
}

QList<AddressBookPerson> VCardReader::ReadFile(const QByteArray &bytes, QByteArrayView fileName, bool logSkipped,
                                               Detail detail)
{
    return readCards(bytes, [fileName] { return QFile::decodeName(fileName.toByteArray()); }, logSkipped, detail);
}

} // namespace Qel

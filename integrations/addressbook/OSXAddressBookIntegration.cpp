#include "integrations/addressbook/OSXAddressBookIntegration.h"

#include "core/SettingsKeys.h"

#include "core/PhoneNumbers.h"
#include "core/TextFolding.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/FailureReport.h"
#include "platform/Services.h"



#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace Qel {

const IntegrationTypeRecord &OSXAddressBookIntegration::Record()
{
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("OS X Contacts"),
        .version = QStringLiteral("2.4.0.0"),
        .beta = false,
        .multipleInstances = false,
        .addressBook = true,
        .isAddressBook = QStringLiteral("YES"),
        .image = QStringLiteral("addressbooklogo.png"),
        .layout = QStringLiteral("OSXAddressBookViewViewController"),
        .settings = {},
    };
    return record;
}

namespace {

// Appends the ASCII digits of `text` to `out`, one byte each, in order. A plain
// loop: it runs over every phone value of every card while a folder first loads.
void appendDigits(QStringView text, QByteArray &out)
{
    for (const QChar c : text) {
        if (c.unicode() >= u'0' && c.unicode() <= u'9')
            out.append(char(c.unicode()));
    }
}

qsizetype findBytesFrom(QByteArrayView hay, qsizetype from, QByteArrayView needle)
{
    if (from >= hay.size())
        return -1;
    const void *hit = memmem(hay.data() + from, size_t(hay.size() - from), needle.data(), size_t(needle.size()));
    return hit ? static_cast<const char *>(hit) - hay.data() : -1;
}

// The block scans of findBytes: `Vector` bytes at a time, the rest left to memmem.
#define QEL_FIND_BYTES_BODY(Vector, set1, load, cmpeq, andBits, movemask)                                      \
    const qsizetype size = hay.size();                                                                          \
    const qsizetype length = needle.size();                                                                     \
    qsizetype at = from;                                                                                        \
    if (length > 2) {                                                                                           \
        const Vector first = set1(needle.front());                                                              \
        const Vector penultimate = set1(needle[length - 2]);                                                    \
        const Vector last = set1(needle.back());                                                                \
        for (; at + length - 1 + qsizetype(sizeof(Vector)) <= size; at += qsizetype(sizeof(Vector))) {          \
            const Vector starts = load(reinterpret_cast<const Vector *>(hay.data() + at));                      \
            const Vector befores = load(reinterpret_cast<const Vector *>(hay.data() + at + length - 2));        \
            const Vector ends = load(reinterpret_cast<const Vector *>(hay.data() + at + length - 1));           \
            const Vector fits = andBits(cmpeq(starts, first), andBits(cmpeq(befores, penultimate), cmpeq(ends, last))); \
            for (unsigned mask = unsigned(movemask(fits)); mask; mask &= mask - 1) {                            \
                const qsizetype candidate = at + __builtin_ctz(mask);                                           \
                if (std::memcmp(hay.data() + candidate + 1, needle.data() + 1, size_t(length - 2)) == 0)        \
                    return candidate;                                                                           \
            }                                                                                                   \
        }                                                                                                       \
    }                                                                                                           \
    return findBytesFrom(hay, at, needle);

#if defined(__x86_64__)
__attribute__((target("avx2"))) qsizetype findBytesAvx2(QByteArrayView hay, qsizetype from, QByteArrayView needle)
{
    QEL_FIND_BYTES_BODY(__m256i, _mm256_set1_epi8, _mm256_loadu_si256, _mm256_cmpeq_epi8, _mm256_and_si256,
                        _mm256_movemask_epi8)
}

qsizetype findBytesSse2(QByteArrayView hay, qsizetype from, QByteArrayView needle)
{
    QEL_FIND_BYTES_BODY(__m128i, _mm_set1_epi8, _mm_loadu_si128, _mm_cmpeq_epi8, _mm_and_si128, _mm_movemask_epi8)
}
#endif
#undef QEL_FIND_BYTES_BODY

// Where `needle` (not empty) next occurs in `hay` from `from` on; -1 when it does
// not. Every place of a block is tried at once for the needle's first and last two
// bytes (numbers that share their first digit are common), and only where all fit is
// the rest compared: the search texts of a large address
// book are scanned at close to the speed memory gives.
qsizetype findBytes(QByteArrayView hay, qsizetype from, QByteArrayView needle)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? findBytesAvx2(hay, from, needle) : findBytesSse2(hay, from, needle);
#else
    return findBytesFrom(hay, from, needle);
#endif
}

// A search term, prepared once for the walk over every person. It decides exactly as
// the walk of GetContactsBySearchTerm describes: from the address book's search texts
// where they are there, with one scan of each for the whole address book, otherwise
// person by person.
class TermMatcher
{
public:
    // A caller's number (`numbersOnly`) is compared by its digits whatever else it
    // holds; a search term only when it is written as a number is.
    TermMatcher(const QString &term, bool numbersOnly)
        : m_term(term)
        , m_digits(numbersOnly || PhoneNumbers::LooksLikeNumber(term)
                       ? OSXAddressBookIntegration::DigitsOfText(term).toLatin1()
                       : QByteArray())
        , m_region(PhoneNumbers::Region())
        , m_parse(m_digits.size() >= 5)
        , m_plain(PhoneNumbers::LooksLikeNumber(term))
    {
        m_termText = term;
        for (const QString &form : m_term.forms())
            m_termUtf8.append(form.toUtf8());
        // A term with the separator of the texts could match across two of them; one
        // that is not valid UTF-16 has no exact UTF-8 form to look for.
        m_keySafe = std::all_of(m_term.forms().cbegin(), m_term.forms().cend(), [](const QString &form) {
            return !form.contains(QLatin1Char('\n')) && form.isValidUtf16();
        });
    }

    // What watches the cards as they are read, for a term that may have to be read as a
    // number: the first card that the digit rule does not settle (any card, for a term
    // not written as a plain number) starts loading what reads numbers, beside the rest
    // of the reading. A term the digits settle loads nothing. Null when there is
    // nothing to watch for.
    AddressBook::KeysSeen numberWatch() const
    {
        if (!m_parse || PhoneNumbers::Ready())
            return nullptr;
        auto started = std::make_shared<std::atomic<bool>>(false);
        return [started, plain = m_plain, digits = m_digits, term = m_termText](const AddressBook::Keys &keys) {
            if (started->load(std::memory_order_relaxed) || (plain && DigitsSettle(keys, digits)))
                return;
            if (!started->exchange(true))
                std::thread([term] { PhoneNumbers::Prepare(term); }).detach();
        };
    }

    // The indexes of the matching people, in order; only the first one when `first`.
    std::vector<qsizetype> find(const AddressBookSnapshot &people, bool numbersOnly, bool first)
    {
        if (!people.hasSearchKeys(&OSXAddressBookIntegration::SearchKey)) {
            parseTerm();
            return walk(people, numbersOnly, first);
        }
        // Sparing libphonenumber's load is worth a scan of the numbers; once it is
        // loaded, reading the term costs less than that scan.
        if (m_parse && !(m_plain && !PhoneNumbers::Ready() && digitsSettle(people)))
            parseTerm();
        std::vector<qsizetype> byNumber;
        const QByteArrayView keys = people.asciiKeys();
        if (m_oneScan) {
            // Every phone that holds the term's digits holds the trailing digits too.
            for (qsizetype from = 0, hit; (hit = indexIn(keys, from, m_trailing)) >= 0;) {
                const qsizetype person = people.personAtAscii(hit);
                const qsizetype lineStart = lineStartOf(keys, hit, people.asciiStart(person));
                const qsizetype lineEnd = keys.indexOf('\n', hit);
                const QByteArrayView line = keys.sliced(lineStart, lineEnd - lineStart);
                const bool byDigits = findBytes(line, 0, m_digits) >= 0;
                if (byDigits || (hit + m_trailing.size() == lineEnd && samePhone(people.at(person)))) {
                    byNumber.push_back(person);
                    if (first && numbersOnly)
                        return byNumber;
                    from = people.asciiStart(person + 1);
                } else {
                    from = hit + 1;
                }
            }
        } else if (!m_digits.isEmpty()) {
            for (qsizetype from = 0, hit; (hit = indexIn(keys, from, m_digits)) >= 0;) {
                const qsizetype person = people.personAtAscii(hit);
                byNumber.push_back(person);
                if (first && numbersOnly)
                    return byNumber;
                from = people.asciiStart(person + 1);
            }
            if (m_number && !m_trailing.isEmpty()) {
                std::vector<qsizetype> same;
                for (qsizetype from = 0, hit; (hit = indexIn(keys, from, m_trailing + '\n')) >= 0;) {
                    const qsizetype person = people.personAtAscii(hit);
                    if (samePhone(people.at(person)))
                        same.push_back(person);
                    from = people.asciiStart(person + 1);
                }
                std::vector<qsizetype> merged;
                std::set_union(byNumber.cbegin(), byNumber.cend(), same.cbegin(), same.cend(), std::back_inserter(merged));
                byNumber = std::move(merged);
                if (first && numbersOnly && byNumber.size() > 1)
                    byNumber.resize(1);
            }
        }
        if (numbersOnly || m_term.forms().first().isEmpty())
            return byNumber; // the empty term never matches by name or e-mail
        std::vector<qsizetype> byText;
        if (m_keySafe) {
            const QByteArrayView keys = people.textKeys();
            for (const QByteArray &form : m_termUtf8) {
                std::vector<qsizetype> byForm;
                for (qsizetype from = 0, hit; (hit = indexIn(keys, from, form)) >= 0;) {
                    const qsizetype person = people.personAtText(hit);
                    byForm.push_back(person);
                    from = people.textStart(person + 1);
                }
                std::vector<qsizetype> merged;
                std::set_union(byText.cbegin(), byText.cend(), byForm.cbegin(), byForm.cend(), std::back_inserter(merged));
                byText = std::move(merged);
            }
        } else {
            for (qsizetype person = 0; person < people.size(); ++person) {
                if (matchesTexts(people.at(person)))
                    byText.push_back(person);
            }
        }
        std::vector<qsizetype> both;
        both.reserve(byNumber.size() + byText.size());
        std::set_union(byNumber.cbegin(), byNumber.cend(), byText.cbegin(), byText.cend(), std::back_inserter(both));
        if (first && both.size() > 1)
            both.resize(1);
        return both;
    }

private:
    // Reads the term as a number (libphonenumber, loaded the first time), unless it is
    // no number or already read.
    void parseTerm()
    {
        if (!m_parse)
            return;
        m_parse = false;
        m_number = PhoneNumbers::KeyOf(m_termText, m_region, true);
        m_trailing = m_number ? m_number->trailingDigits.toLatin1() : QByteArray();
        // One scan finds both rules' numbers when the trailing digits lie inside the
        // term's digits (they do for every usual form); else the digit rule scans alone
        // and the trailing digits are looked for after it. A stored number is parsed
        // only when its digits end with them, as every form of an equal number does.
        m_oneScan = m_number && !m_trailing.isEmpty() && m_digits.contains(m_trailing);
    }
    // Whether the digit rule alone gives the answer, so that the term need not be read
    // as a number: every stored number that ends with the term's last four digits
    // without holding all of its digits belongs to a person another of whose numbers
    // holds them (that person is found by the digits whatever the number says). Every
    // number equal to a term written as a plain number ends with those four digits
    // (its forms differ before its subscriber number, never in its last digits), so
    // no such number can be missed. `personAt(offset)` gives the start and end of the
    // texts of the person whose texts hold `offset`.
    template<typename PersonAt>
    static bool DigitsSettle(QByteArrayView keys, const QByteArray &digits, const PersonAt &personAt)
    {
        const QByteArray tail = digits.right(4) + '\n';
        for (qsizetype from = 0, hit; (hit = indexIn(keys, from, tail)) >= 0;) {
            const auto [start, end] = personAt(hit);
            if (findBytes(keys.sliced(start, end - start), 0, digits) < 0)
                return false;
            from = end;
        }
        return true;
    }
    bool digitsSettle(const AddressBookSnapshot &people) const
    {
        return DigitsSettle(people.asciiKeys(), m_digits, [&](qsizetype at) {
            const qsizetype person = people.personAtAscii(at);
            return std::pair(people.asciiStart(person), people.asciiStart(person + 1));
        });
    }
    static bool DigitsSettle(const AddressBook::Keys &keys, const QByteArray &digits)
    {
        return DigitsSettle(keys.ascii, digits, [&](qsizetype at) {
            qsizetype start = 0;
            for (qsizetype person = 0; person < keys.count(); ++person) {
                const qsizetype end = keys.asciiEnd(person);
                if (at < end)
                    return std::pair(start, end);
                start = end;
            }
            return std::pair(start, keys.ascii.size());
        });
    }

    static qsizetype indexIn(QByteArrayView keys, qsizetype from, const QByteArray &needle)
    {
        return findBytes(keys, from, needle);
    }
    static qsizetype lineStartOf(QByteArrayView keys, qsizetype at, qsizetype personStart)
    {
        while (at > personStart && keys[at - 1] != '\n')
            --at;
        return at;
    }
    // One of the person's numbers is the term's number, written otherwise.
    bool samePhone(const AddressBookPerson &person) const
    {
        if (!m_number || !person.phones())
            return false;
        for (const auto &entry : *person.phones()) {
            if (PhoneNumbers::KeyOf(entry.value, m_region) == m_number)
                return true;
        }
        return false;
    }

    std::vector<qsizetype> walk(const AddressBookSnapshot &people, bool numbersOnly, bool first) const
    {
        std::vector<qsizetype> found;
        const QString digits = QString::fromLatin1(m_digits);
        for (qsizetype index = 0; index < people.size(); ++index) {
            const AddressBookPerson &person = people.at(index);
            const bool matched = OSXAddressBookIntegration::DoesHaveMatchingNumbers(
                                     OSXAddressBookIntegration::GetPhoneNumbersFromMultiValue(person.phones()), digits)
                || samePhone(person) || (!numbersOnly && !m_term.forms().first().isEmpty() && matchesTexts(person));
            if (!matched)
                continue;
            found.push_back(index);
            if (first)
                break;
        }
        return found;
    }
    bool matchesTexts(const AddressBookPerson &person) const
    {
        return m_term.FoundIn(OSXAddressBookIntegration::DisplayName(person), true)
            || m_term.FoundIn(person.formattedName(), true)
            || m_term.FoundIn(OSXAddressBookIntegration::GetEmailFromMultiValue(person.emails()), false);
    }

    FoldedTerm m_term;
    QList<QByteArray> m_termUtf8; // the term's forms, as the search texts hold them
    QByteArray m_digits;
    bool m_keySafe = false;
    QString m_region;
    bool m_parse = false; // the term is still to be read as a number
    bool m_plain = false; // written as a plain number: digits, spaces and +()-./ alone
    QString m_termText;
    std::optional<PhoneNumbers::Key> m_number;
    QByteArray m_trailing;
    bool m_oneScan = false;
};

} // namespace

OSXAddressBookIntegration::OSXAddressBookIntegration()
    : m_addressBook(Services::current()->addressBook)
{
    // Named, so that the texts a previous process kept are reused only while
    // SearchKey makes the same ones: change the name with the function.
    if (m_addressBook)
        m_addressBook->setSearchKeyFunction(&SearchKey, QByteArrayLiteral("digits of phones; folded display name, FN, e-mail; base letters, joined names; 3"));
}

std::optional<QList<Contact>> OSXAddressBookIntegration::GetContactsBySearchTerm(const QString &term,
                                                                                 const QVariantMap &dictionary,
                                                                                 const QString &integrationUUID)
{
    if (!IntegrationEnabled(dictionary))
        return std::nullopt;
    TermMatcher matcher(term, false);
    const AddressBook::People people = m_addressBook ? m_addressBook->people(matcher.numberWatch()) : nullptr;
    if (!people) {
        if (m_addressBook && m_addressBook->readsFeed())
            FailureReport::Note(QStringLiteral("the address book %1 cannot be read: %2")
                                    .arg(m_addressBook->directory(), m_addressBook->whyUnreadable()));
        else
            FailureReport::Note(QStringLiteral("the address book folder %1 cannot be read")
                                    .arg(m_addressBook ? m_addressBook->directory() : QString()));
        return std::nullopt;
    }
    QList<Contact> contacts;
    for (const qsizetype index : matcher.find(*people, false, false)) {
        const AddressBookPerson &person = people->at(index);
        if (person.uniqueId().isNull())
            continue; // its file changed since it was searched: the next search reads it
        const QString displayName = DisplayName(person);
        Contact contact;
        contact.setID(integrationUUID);
        contact.setContactStr(displayName);
        contact.setCompany(BracketedOrganization(person));
        contact.setEmail(GetEmailFromMultiValue(person.emails()));
        contact.setTown(GetTownFromMultiValue(person.addresses()));
        contact.setForeignID(person.uniqueId());
        contact.setForeignKey(GetIntegrationName());
        contact.setINTERNALIntegrationUUID(integrationUUID);
        contact.setINTERNALIntegrationFoundIn(this);
        const QStringList phones = GetPhoneNumbersFromMultiValue(person.phones()).value_or(QStringList());
        if (phones.size() > 0)
            contact.setTelephoneNumberOne(phones[0]);
        if (phones.size() > 1)
            contact.setTelephoneNumberTwo(phones[1]);
        if (phones.size() > 2)
            contact.setTelephoneNumberThree(phones[2]);
        contacts.append(std::move(contact));
    }
    return contacts;
}

void OSXAddressBookIntegration::AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                             const QString &integrationUUID,
                                                             const QString &callingUUID,
                                                             ContactResultDelegate *delegate)
{
    StandardAsyncGetContactsBySearchTerm(term, dictionary, integrationUUID, callingUUID, delegate);
}

bool OSXAddressBookIntegration::PopContact(const Contact &contact, const QString &)
{
    if (contact.ForeignID().isNull())
        return false; // not a person of an address book
    return OpenURL(PopUrl(contact.ForeignID()));
}


QString OSXAddressBookIntegration::GetContactByNumber(const QString &number)
{
    TermMatcher matcher(number, true);
    const AddressBook::People people = m_addressBook ? m_addressBook->people(matcher.numberWatch()) : nullptr;
    if (!people)
        return QStringLiteral("(Unknown)");
    const std::vector<qsizetype> found = matcher.find(*people, true, true);
    if (found.empty() || people->at(found.front()).uniqueId().isNull())
        return QLatin1String(""); // nobody, or a file that changed since it was searched
    return DisplayName(people->at(found.front()));
}

void OSXAddressBookIntegration::AddNewRecord(const Contact &contact)
{
    AddressBookPerson person;
    if (!contact.ContactStr().isNull()) {
        const QStringList words = contact.ContactStr().split(QLatin1Char(' '));
        person.setFirstName(words.first());
        person.setLastName(words.mid(1).join(QLatin1Char(' ')).trimmed());
    }
    QVariantMap address;
    const auto put = [](QVariantMap &map, const QString &key, const QString &value) {
        if (!value.isNull())
            map.insert(key, value);
    };
    put(address, AddressBookPerson::StreetKey, contact.Street());
    put(address, AddressBookPerson::CityKey, contact.Town());
    put(address, AddressBookPerson::ZIPKey, contact.PostalCode());
    person.setAddresses(AddressBookPerson::DictionaryMultiValue{{AddressBookPerson::HomeLabel, address}});
    if (!contact.Company().isNull())
        person.setOrganization(contact.Company());

    const auto labeled = [](std::initializer_list<std::pair<QString, QString>> values) {
        AddressBookPerson::TextMultiValue multiValue;
        for (const auto &[label, value] : values) {
            if (!value.isNull())
                multiValue.append({label, value});
        }
        return multiValue;
    };
    person.setPhones(labeled({{AddressBookPerson::WorkLabel, contact.TelephoneNumberOne()},
                              {AddressBookPerson::HomeLabel, contact.TelephoneNumberTwo()},
                              {AddressBookPerson::MainLabel, contact.TelephoneNumberThree()}}));
    person.setEmails(labeled({{AddressBookPerson::WorkLabel, contact.Email()}}));
    person.setUrls(labeled({{AddressBookPerson::HomePageLabel, contact.WebAddress()}}));

    if (!m_addressBook)
        return;
    m_addressBook->add(std::move(person));
    m_addressBook->save();
}

QUrl OSXAddressBookIntegration::PopUrl(const QString &uniqueId)
{
    const QString plain = QStringLiteral("addressbook://") + uniqueId;
    const QUrl asHost(plain, QUrl::StrictMode);
    if (!uniqueId.isEmpty() && asHost.isValid() && asHost.toString() == plain)
        return asHost;
    QUrl inPath;
    inPath.setScheme(QStringLiteral("addressbook"));
    inPath.setHost(QLatin1String(""));
    inPath.setPath(QLatin1Char('/') + uniqueId, QUrl::DecodedMode);
    return inPath;
}

void OSXAddressBookIntegration::SearchKey(const AddressBookPerson &person, QByteArray &ascii, QByteArray &text)
{
    if (const auto &phones = person.phones()) {
        for (const auto &entry : *phones) {
            appendDigits(entry.value, ascii);
            ascii.append('\n');
        }
    }
    // The display name, the card's FN and the e-mail, folded as a search folds its
    // term: as written, and again at base letters where that differs; the names also
    // without their apostrophes and hyphens, and with them as spaces.
    const auto appendFolded = [&text](QStringView value, bool name) {
        // Most values fold to their lower case alone, with no other form: written
        // straight in.
        if (TextFolding::FoldsToLowerCase(value)) {
            for (const QChar c : value)
                text.append(char(c >= u'A' && c <= u'Z' ? c.unicode() + ('a' - 'A') : c.unicode()));
            text.append('\n');
            return;
        }
        const QString whole = value.toString();
        QStringList forms{TextFolding::Fold(whole, true)};
        if (const QString base = TextFolding::Fold(whole, false); base != forms.first())
            forms.append(base);
        if (name) {
            for (const QString &folded : QStringList(forms))
                forms += TextFolding::JoinedForms(folded);
        }
        forms.removeDuplicates();
        for (const QString &form : std::as_const(forms))
            text.append(form.toUtf8()).append('\n');
    };
    // DisplayName, made in a buffer the thread keeps from card to card.
    thread_local QString shown;
    shown.resize(0);
    shown.append(person.firstName()).append(QLatin1Char(' ')).append(person.lastName()).append(QLatin1Char(' '));
    if (const QString organization = person.organization(); !organization.isNull())
        shown.append(QLatin1Char('[')).append(organization).append(QLatin1Char(']'));
    const QStringView displayName = QStringView(shown).trimmed();
    appendFolded(displayName, true);
    if (!person.formattedName().isEmpty() && person.formattedName() != displayName)
        appendFolded(person.formattedName(), true);
    if (shown.capacity() > 4096)
        shown = QString();
    appendFolded(GetEmailFromMultiValue(person.emails()), false);
}

QString OSXAddressBookIntegration::DigitsOfText(const QString &text)
{
    QByteArray digits;
    digits.reserve(text.size());
    appendDigits(text, digits);
    return QString::fromLatin1(digits);
}

QString OSXAddressBookIntegration::BracketedOrganization(const AddressBookPerson &person)
{
    const QString organization = person.organization();
    return organization.isNull() ? QLatin1String("") : QLatin1Char('[') + organization + QLatin1Char(']');
}

QString OSXAddressBookIntegration::DisplayName(const AddressBookPerson &person)
{
    return (person.firstName() + QLatin1Char(' ') + person.lastName() + QLatin1Char(' ') + BracketedOrganization(person))
        .trimmed();
}

std::optional<QStringList> OSXAddressBookIntegration::GetPhoneNumbersFromMultiValue(
    const std::optional<AddressBookPerson::TextMultiValue> &phones)
{
    if (!phones)
        return std::nullopt;
    QStringList numbers;
    for (const auto &entry : *phones) {
        if (!entry.value.isEmpty())
            numbers.append(entry.value);
    }
    return numbers;
}

QString OSXAddressBookIntegration::GetEmailFromMultiValue(const std::optional<AddressBookPerson::TextMultiValue> &emails)
{
    if (emails) {
        for (const auto &entry : *emails) {
            if (!entry.value.isEmpty())
                return entry.value;
        }
    }
    return QLatin1String("");
}

QString OSXAddressBookIntegration::GetTownFromMultiValue(
    const std::optional<AddressBookPerson::DictionaryMultiValue> &addresses)
{
    if (addresses) {
        for (const auto &entry : *addresses) {
            const QString city = entry.value.value(AddressBookPerson::CityKey).toString();
            if (!city.isEmpty())
                return city;
        }
    }
    return QLatin1String("");
}

bool OSXAddressBookIntegration::DoesHaveMatchingNumbers(const std::optional<QStringList> &phones, const QString &term)
{
    if (!phones)
        return false;
    const QString digits = DigitsOfText(term);
    if (digits.isEmpty())
        return false;
    for (const QString &phone : *phones) {
        if (DigitsOfText(phone).contains(digits))
            return true;
    }
    return false;
}

} // namespace Qel

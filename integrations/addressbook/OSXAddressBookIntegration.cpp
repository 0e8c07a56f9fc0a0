#include "integrations/addressbook/OSXAddressBookIntegration.h"

#include "integrations/addressbook/OSXAddressBookViewViewController.h"
#include "platform/AddressBook.h"
#include "platform/Services.h"

#include <QMutex>
#include <QMutexLocker>

#include <oniguruma.h>

namespace Qel {

namespace {

// The "[^0-9]+" pattern, compiled once for each thread that uses it and reused from
// then on, over QString's UTF-16 in place. One per thread because the library's
// Oniguruma build promises nothing about sharing a pattern between threads, and the
// address book computes digits on several threads while it loads; compiling and
// freeing patterns is serialised, as Oniguruma asks.
class NonDigits
{
public:
    static NonDigits &forThisThread()
    {
        thread_local NonDigits pattern;
        return pattern;
    }

    QString removeFrom(const QString &text) const
    {
        if (!m_regex)
            return text; // not reached: the pattern is a constant
        const auto *begin = reinterpret_cast<const OnigUChar *>(text.utf16());
        const auto *end = begin + text.size() * qsizetype(sizeof(char16_t));
        const auto view = [](const OnigUChar *from, const OnigUChar *to) {
            return QStringView(reinterpret_cast<const char16_t *>(from), (to - from) / qsizetype(sizeof(char16_t)));
        };
        QString digits;
        digits.reserve(text.size());
        const OnigUChar *position = begin;
        while (position < end) {
            if (onig_search(m_regex, begin, end, position, end, m_region, ONIG_OPTION_NONE) < 0)
                break; // ONIG_MISMATCH: the rest is digits
            digits.append(view(position, begin + m_region->beg[0]));
            position = begin + m_region->end[0];
        }
        digits.append(view(position, end));
        return digits;
    }

private:
    NonDigits()
    {
        QMutexLocker lock(&lifecycle());
        static const bool initialised = [] {
            OnigEncoding encodings[] = {encoding()};
            return onig_initialize(encodings, 1) == ONIG_NORMAL;
        }();
        static const char16_t pattern[] = u"[^0-9]+";
        OnigErrorInfo error{};
        const auto *patternBegin = reinterpret_cast<const OnigUChar *>(pattern);
        if (!initialised
            || onig_new(&m_regex, patternBegin, patternBegin + (sizeof pattern - sizeof(char16_t)), ONIG_OPTION_NONE,
                        encoding(), ONIG_SYNTAX_DEFAULT, &error)
                != ONIG_NORMAL)
            m_regex = nullptr;
        m_region = onig_region_new();
    }
    ~NonDigits()
    {
        QMutexLocker lock(&lifecycle());
        onig_region_free(m_region, 1);
        if (m_regex)
            onig_free(m_regex);
    }
    static QMutex &lifecycle()
    {
        static QMutex mutex;
        return mutex;
    }
    static OnigEncoding encoding()
    {
        return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ONIG_ENCODING_UTF16_LE : ONIG_ENCODING_UTF16_BE;
    }

    OnigRegex m_regex = nullptr;
    OnigRegion *m_region = nullptr;
};

// A search term, prepared once for the walk over every person. It decides exactly as
// the walk of GetContactsBySearchTerm describes, reading the person's search key
// where the address book keeps one.
class TermMatcher
{
public:
    explicit TermMatcher(const QString &term)
        : m_lowerTerm(term.toLower())
        , m_digits(OSXAddressBookIntegration::DigitsOfText(term))
        // A term with a separator of the key could match across two of its parts.
        , m_keySafe(!m_lowerTerm.contains(QLatin1Char('\n')) && !m_lowerTerm.contains(QChar(0)))
    {
    }

    bool matchesNumbers(const AddressBookPerson &person) const
    {
        if (!person.phones() || m_digits.isEmpty())
            return false;
        if (person.hasSearchKey(&OSXAddressBookIntegration::SearchKey)) {
            const QStringView key(person.searchKey());
            return key.left(key.indexOf(QChar(0))).contains(m_digits);
        }
        return OSXAddressBookIntegration::DoesHaveMatchingNumbers(
            OSXAddressBookIntegration::GetPhoneNumbersFromMultiValue(person.phones()), m_digits);
    }

    bool matches(const AddressBookPerson &person) const
    {
        if (person.hasSearchKey(&OSXAddressBookIntegration::SearchKey)) {
            const QStringView key(person.searchKey());
            const qsizetype end = key.indexOf(QChar(0));
            if (!m_digits.isEmpty() && person.phones() && key.left(end).contains(m_digits))
                return true;
            if (m_lowerTerm.isEmpty())
                return false; // the empty term never matches by name or e-mail
            if (m_keySafe)
                return key.sliced(end + 1).contains(m_lowerTerm);
        } else if (matchesNumbers(person)) {
            return true;
        }
        if (m_lowerTerm.isEmpty())
            return false;
        return OSXAddressBookIntegration::DisplayName(person).toLower().contains(m_lowerTerm)
            || OSXAddressBookIntegration::GetEmailFromMultiValue(person.emails()).toLower().contains(m_lowerTerm);
    }

private:
    QString m_lowerTerm;
    QString m_digits;
    bool m_keySafe;
};

// The walk reads the search key of every person, each in a block of its own on the
// heap; asking for the one of a person some places ahead keeps a large address book
// from waiting on memory at every step.
constexpr qsizetype kPrefetchDistance = 8;

void prefetch(const QList<AddressBookPerson> &people, qsizetype index)
{
    if (index < people.size())
        __builtin_prefetch(people.at(index).searchKey().constData());
}

} // namespace

OSXAddressBookIntegration::OSXAddressBookIntegration()
    : m_addressBook(Services::current()->addressBook)
{
    if (m_addressBook)
        m_addressBook->setSearchKeyFunction(&SearchKey);
}

std::optional<QList<Contact>> OSXAddressBookIntegration::GetContactsBySearchTerm(const QString &term,
                                                                                 const QVariantMap &dictionary,
                                                                                 const QString &integrationUUID)
{
    if (!IntegrationEnabled(dictionary))
        return std::nullopt;
    const AddressBook::People people = m_addressBook ? m_addressBook->people() : nullptr;
    if (!people)
        return std::nullopt;
    const TermMatcher matcher(term);
    QList<Contact> contacts;
    for (qsizetype index = 0; index < people->size(); ++index) {
        prefetch(*people, index + kPrefetchDistance);
        const AddressBookPerson &person = people->at(index);
        if (!matcher.matches(person))
            continue;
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

void OSXAddressBookIntegration::PopContact(const Contact &contact, const QString &)
{
    if (contact.ForeignID().isNull())
        return; // not a person of an address book
    OpenURL(PopUrl(contact.ForeignID()));
}

std::unique_ptr<QelIntegrationViewController> OSXAddressBookIntegration::GetSettingsView(const QString &uuid,
                                                                                         bool initialLoad)
{
    return std::make_unique<OSXAddressBookViewViewController>(uuid, initialLoad);
}

QString OSXAddressBookIntegration::GetContactByNumber(const QString &number)
{
    const AddressBook::People people = m_addressBook ? m_addressBook->people() : nullptr;
    if (!people)
        return QStringLiteral("(Unknown)");
    const TermMatcher matcher(number);
    for (const AddressBookPerson &person : *people) {
        if (matcher.matchesNumbers(person))
            return DisplayName(person);
    }
    return QLatin1String("");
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

QString OSXAddressBookIntegration::SearchKey(const AddressBookPerson &person)
{
    QString key;
    if (const auto &phones = person.phones()) {
        for (const auto &entry : *phones)
            key.append(DigitsOfText(entry.value)).append(QLatin1Char('\n'));
    }
    key.append(QChar(0));
    key.append(DisplayName(person).toLower()).append(QLatin1Char('\n'));
    key.append(GetEmailFromMultiValue(person.emails()).toLower());
    return key;
}

QString OSXAddressBookIntegration::DigitsOfText(const QString &text)
{
    return NonDigits::forThisThread().removeFrom(text);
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

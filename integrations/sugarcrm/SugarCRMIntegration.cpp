/*
 * Turns a telephone number or search term into SugarCRM queries and the returned records into
 * contacts, and finds the module of a known record so that its page can be opened. Both look-ups
 * meet in GetContactsBy, which takes the instance's ID from the dictionary, logs in, queries
 * module after module and converts each entry. PopContact takes the instance's ID directly and
 * goes through the same login. No client or session is kept between calls; the module list, fixed
 * at construction, and the two constant field tables are what the steps share.
 */
#include "integrations/sugarcrm/SugarCRMIntegration.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "platform/FailureReport.h"
#include "platform/SystemLog.h"


namespace Qel {

const IntegrationTypeRecord &SugarCRMIntegration::Record()
{
    // Built once, on the first call, so the returned reference stays valid until the program ends.
    // The box names in the settings are the ones SugarCRMView lists as its controls; a renamed box
    // has to change in both places.
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("SugarCRM"),
        .version = QStringLiteral("2.5.0.0"),
        .beta = false,
        .multipleInstances = true,
        .addressBook = true,
        .network = true,
        .isAddressBook = QStringLiteral("NO"),
        .image = QStringLiteral("SugarCRM.jpg"),
        .layout = QStringLiteral("SugarCRMView"),
        .settings = {SettingKey::Text(Keys::QelIntegrationUsername, QStringLiteral("UsernameBox")),
                     SettingKey::Secret(Keys::QelIntegrationPassword, QStringLiteral("PasswordBox")),
                     SettingKey::Url(Keys::QelIntegrationURL, QStringLiteral("URLBox"))},
    };
    return record;
}

namespace {

// The limit holds for each module separately, so one look-up over the four modules yields up to 4
// * 20 = 80 contacts.
constexpr qint64 MaxResultsPerModule = 20;

// The keys must be spelled as in sugarModules, because queryFor looks the module up by exact name.
// The columns carry a table prefix, and for Employees that prefix is "users", not the module's
// name.
const QMap<QString, QStringList> &phoneFields()
{
    static const QMap<QString, QStringList> fields{
        {QStringLiteral("Contacts"),
         {"contacts.phone_home", "contacts.phone_mobile", "contacts.phone_work", "contacts.phone_other"}},
        {QStringLiteral("Leads"), {"leads.phone_home", "leads.phone_mobile", "leads.phone_work", "leads.phone_other"}},
        {QStringLiteral("Employees"),
         {"users.phone_home", "users.phone_mobile", "users.phone_work", "users.phone_other"}},
        {QStringLiteral("Accounts"), {"accounts.phone_office", "accounts.phone_alternate"}},
    };
    return fields;
}

// The phone columns are listed here too, so a term made of digits also finds records by number. A
// module added to sugarModules needs an entry in this table and in phoneFields, or the matching
// kind of look-up passes over it.
const QMap<QString, QStringList> &searchFields()
{
    static const QMap<QString, QStringList> fields{
        {QStringLiteral("Contacts"),
         {"contacts.description", "contacts.first_name", "contacts.last_name", "contacts.facebook",
          "contacts.twitter", "contacts.googleplus", "contacts.department", "contacts.phone_home",
          "contacts.phone_mobile", "contacts.phone_work", "contacts.phone_other", "contacts.phone_fax",
          "contacts.primary_address_street", "contacts.primary_address_city", "contacts.primary_address_state",
          "contacts.primary_address_postalcode", "contacts.primary_address_country", "contacts.alt_address_street",
          "contacts.alt_address_city", "contacts.alt_address_state", "contacts.alt_address_postalcode",
          "contacts.alt_address_country", "contacts.lead_source"}},
        {QStringLiteral("Leads"),
         {"leads.description", "leads.first_name", "leads.last_name", "leads.facebook", "leads.twitter",
          "leads.googleplus", "leads.department", "leads.phone_home", "leads.phone_mobile", "leads.phone_work",
          "leads.phone_other", "leads.phone_fax", "leads.primary_address_street", "leads.primary_address_city",
          "leads.primary_address_state", "leads.primary_address_postalcode", "leads.primary_address_country",
          "leads.alt_address_street", "leads.alt_address_city", "leads.alt_address_state",
          "leads.alt_address_postalcode", "leads.alt_address_country", "leads.lead_source",
          "leads.lead_source_description", "leads.status", "leads.status_description", "leads.account_name",
          "leads.account_description", "leads.opportunity_name", "leads.website"}},
        {QStringLiteral("Employees"),
         {"users.user_name", "users.first_name", "users.last_name", "users.description", "users.title",
          "users.department", "users.phone_home", "users.phone_mobile", "users.phone_work", "users.phone_other",
          "users.phone_fax", "users.status", "users.address_street", "users.address_city", "users.address_state",
          "users.address_country", "users.address_postalcode", "users.employee_status", "users.messenger_id"}},
        {QStringLiteral("Accounts"),
         {"accounts.name", "accounts.description", "accounts.facebook", "accounts.twitter", "accounts.googleplus",
          "accounts.account_type", "accounts.industry", "accounts.phone_fax", "accounts.phone_office",
          "accounts.phone_alternate", "accounts.billing_address_street", "accounts.billing_address_city",
          "accounts.billing_address_state", "accounts.billing_address_postalcode", "accounts.billing_address_country",
          "accounts.shipping_address_street", "accounts.shipping_address_city", "accounts.shipping_address_state",
          "accounts.shipping_address_postalcode", "accounts.shipping_address_country", "accounts.website",
          "accounts.ownership", "accounts.sic_code", "accounts.duns_num"}},
    };
    return fields;
}

// A module missing from the table gives a null string, which FindContactsIn takes as "do not ask".
// A listed module never gives null, since SQLQueryForFields puts at least the parentheses into its
// result.
QString queryFor(const QMap<QString, QStringList> &lists, const QString &module, const QString &text)
{
    const auto fields = lists.constFind(module);
    if (fields == lists.constEnd())
        return {};
    return SugarCRMIntegration::SQLQueryForFields(*fields, QStringLiteral("LIKE"), text, QStringLiteral("OR"));
}

} // namespace

// The order matters twice: contacts are returned in this order of modules, and FindModuleNameIn
// stops at the first module that holds the record.
SugarCRMIntegration::SugarCRMIntegration()
    : sugarModules{QStringLiteral("Contacts"), QStringLiteral("Leads"), QStringLiteral("Employees"),
                   QStringLiteral("Accounts")}
{
}

std::optional<QList<Contact>> SugarCRMIntegration::GetContactsByTelephoneNumber(const QString &number,
                                                                                const QVariantMap &dictionary,
                                                                                const QString &integrationUUID)
{
    // Checked before anything else, so a short number costs no login: "1234" ends here, "12345"
    // goes on. The number is then searched for in the spelling in which it arrived.
    if (CodePointCount(number) < 5)
        return std::nullopt;
    return GetContactsBy(number, dictionary, integrationUUID, true);
}

std::optional<QList<Contact>> SugarCRMIntegration::GetContactsBySearchTerm(const QString &term,
                                                                           const QVariantMap &dictionary,
                                                                           const QString &integrationUUID)
{
    // The bound is lower than for numbers: "a" ends here, "ab" is searched for.
    if (CodePointCount(term) < 2)
        return std::nullopt;
    return GetContactsBy(term, dictionary, integrationUUID, false);
}

void SugarCRMIntegration::AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                       const QString &integrationUUID, const QString &callingUUID,
                                                       ContactResultDelegate *delegate)
{
    StandardAsyncGetContactsBySearchTerm(term, dictionary, integrationUUID, callingUUID, delegate);
}

std::optional<QString> SugarCRMIntegration::GetUUIDFrom(const QVariantMap &dictionary) const
{
    if (!IntegrationEnabled(dictionary))
        return std::nullopt;
    // An enabled instance without an ID yields an empty string rather than nothing, which is why
    // GetContactsBy tests for both.
    return dictionary.value(Keys::QelIntegrationID).toString();
}

// The caller owns the client, and a non-null result always has a successful login behind it. The
// credentials are read by UUID from the instance's settings, not from the dictionary handed to a
// look-up.
std::unique_ptr<SugarCRM> SugarCRMIntegration::LoginWithUUID(const QString &uuid) const
{
    const IntegrationSettings::Reading settings = InstanceSettings(uuid);
    if (!settings)
        return nullptr;
    const QString &userKey = Keys::QelIntegrationUsername;
    const QString &passwordKey = Keys::QelIntegrationPassword;
    const QString &urlKey = Keys::QelIntegrationURL;
    // Stops before a client is made when the address, the user name or the password is missing, so
    // the reads below find all three.
    if (IntegrationSettings::NoteMissing(settings, {urlKey, userKey, passwordKey}))
        return nullptr;
    auto client = std::make_unique<SugarCRM>(settings->value(urlKey).toString());
    if (!client->loginWithName(settings->value(userKey).toString(), settings->value(passwordKey).toString())) {
        SystemLog::Write(QStringLiteral("SugarCRM: failed to log in"));
        FailureReport::Note(QStringLiteral("the login was refused"));
        return nullptr;
    }
    return client;
}

std::optional<QList<Contact>> SugarCRMIntegration::GetContactsBy(const QString &text, const QVariantMap &dictionary,
                                                                 const QString &integrationUUID, bool onlyPhones)
{
    const std::optional<QString> uuid = GetUUIDFrom(dictionary);
    // The callers' length checks do not cover a direct call of this public method. An empty text
    // would become LIKE '%%', a pattern that every non-null column value matches.
    if (text.isEmpty() || !uuid || uuid->isEmpty())
        return std::nullopt;
    const std::unique_ptr<SugarCRM> client = LoginWithUUID(*uuid);
    if (!client)
        return std::nullopt;
    QList<Contact> contacts;
    // Each record gets a fresh contact, so a field that one record lacks cannot carry over from
    // the record before. The contact is stamped with the caller's integrationUUID, while the login
    // above used the ID from the dictionary.
    for (const auto &entry : FindAllContactsIn(*client, text, onlyPhones)) {
        Contact contact;
        contact.setForeignKey(GetIntegrationName());
        SugarEntryToContact(*entry, contact);
        contact.setINTERNALIntegrationUUID(integrationUUID);
        contact.setINTERNALIntegrationFoundIn(this);
        contacts.append(contact);
    }
    // An empty list becomes nothing, so a caller cannot tell "no match" from modules that all
    // failed to answer.
    if (contacts.isEmpty())
        return std::nullopt;
    return contacts;
}

QList<std::shared_ptr<SugarEntryValue>> SugarCRMIntegration::FindAllContactsIn(SugarCRM &client, const QString &text,
                                                                               bool onlyPhones) const
{
    QList<std::shared_ptr<SugarEntryValue>> all;
    for (const QString &module : sugarModules) {
        // A module that fails is passed over and the rest still count: if Leads gives no answer,
        // the contacts from Contacts, Employees and Accounts are returned all the same.
        if (const auto entries = FindContactsIn(client, module, text, onlyPhones))
            all += *entries;
    }
    return all;
}

std::optional<QList<std::shared_ptr<SugarEntryValue>>>
SugarCRMIntegration::FindContactsIn(SugarCRM &client, const QString &module, const QString &text,
                                    bool onlyPhones) const
{
    const QString query =
        onlyPhones ? QueryStringForModulePhone(module, text) : QueryStringForModuleSearchTerm(module, text);
    if (query.isNull())
        return std::nullopt;
    // Asks once, from offset 0, and never for a following page: of 35 matches in a module, at most
    // 20 come back.
    return client.getEntryList(module, query, QLatin1String(""), 0, {}, MaxResultsPerModule, false);
}

QString SugarCRMIntegration::QueryStringForModulePhone(const QString &module, const QString &phone)
{
    return queryFor(phoneFields(), module, phone);
}

QString SugarCRMIntegration::QueryStringForModuleSearchTerm(const QString &module, const QString &term)
{
    return queryFor(searchFields(), module, term);
}

// The fields "a.x" and "a.y" with LIKE, "12" and OR give "( a.x LIKE '%12%' OR a.y LIKE '%12%' )".
// Only the value is escaped; fields, operator and joining word enter the text as they are and must
// come from constants.
QString SugarCRMIntegration::SQLQueryForFields(const QStringList &fields, const QString &op, const QString &value,
                                               const QString &joinWith)
{
    const QString literal = QStringLiteral("'%") + EscapeSQLString(value) + QStringLiteral("%'");
    QStringList conditions;
    // The blanks around each condition separate it from the joining word, which is passed without
    // any. The outer parentheses hold the OR chain together should it become part of a larger
    // condition.
    for (const QString &field : fields)
        conditions.append(QLatin1Char(' ') + field + QLatin1Char(' ') + op + QLatin1Char(' ') + literal
                          + QLatin1Char(' '));
    return QLatin1Char('(') + conditions.join(joinWith) + QLatin1Char(')');
}

void SugarCRMIntegration::SugarEntryToContact(const SugarEntryValue &entry, Contact &contact)
{
    const QMap<QString, QString> values = NameValuesToDictionary(entry.nameValueList());
    // The setter runs only when one of the keys is present, so the contact otherwise keeps what it
    // had. The keys are in order of preference and have no table prefix, unlike the columns in the
    // queries; the lists mix modules, as with "phone_work" for people and "phone_office" for
    // accounts.
    const auto set = [&](void (Contact::*setter)(const QString &), const QStringList &keys) {
        const QString value = AnyValueForKeys(keys, values);
        if (!value.isNull())
            (contact.*setter)(value);
    };
    set(&Contact::setTelephoneNumberOne, {"phone_work", "phone_office"});
    set(&Contact::setTelephoneNumberTwo, {"phone_mobile", "phone_alternate"});
    set(&Contact::setTelephoneNumberThree, {"phone_home"});
    set(&Contact::setTown, {"shipping_address_city", "primary_address_city", "alt_address_city", "address_city"});
    set(&Contact::setStreet,
        {"shipping_address_street", "primary_address_street", "alt_address_street", "address_street"});
    set(&Contact::setPostalCode, {"shipping_address_postalcode", "primary_address_postalcode",
                                  "alt_address_postalcode", "address_postalcode"});
    const QString first = AnyValueForKeys({"first_name"}, values);
    const QString last = AnyValueForKeys({"last_name"}, values);
    // "Ada" and "Byron" give "Ada Byron"; a single name stands alone, without a stray blank. With
    // neither, the contact's text is left untouched.
    if (!first.isNull() && !last.isNull())
        contact.setContactStr(SystemLog::Format(QStringLiteral("%@ %@"), {first, last}));
    else if (!first.isNull() || !last.isNull())
        contact.setContactStr(first.isNull() ? last : first);
    set(&Contact::setEmail, {"email1"});
    set(&Contact::setWebAddress, {"website"});
    // This ID is what PopContact later uses to find the record again.
    if (!entry.entryId().isEmpty())
        contact.setID(entry.entryId());
}

QMap<QString, QString> SugarCRMIntegration::NameValuesToDictionary(const SOAPEntityList<SugarNameValue> &pairs)
{
    QMap<QString, QString> dictionary;
    // An entry without a list yields an empty dictionary, and then none of the setters in
    // SugarEntryToContact runs.
    if (!pairs)
        return dictionary;
    for (const auto &pair : *pairs) {
        if (!pair->name().isNull() && !pair->value().isNull())
            dictionary.insert(pair->name(), pair->value());
    }
    return dictionary;
}

QString SugarCRMIntegration::AnyValueForKeys(const QStringList &keys, const QMap<QString, QString> &dictionary)
{
    for (const QString &key : keys) {
        const auto it = dictionary.constFind(key);
        // A null value is returned as an empty one, so that a null result can only mean that no
        // key was present. With an empty "primary_address_city" and "alt_address_city" set to
        // "Bonn", the search ends at the first and returns the empty text.
        if (it != dictionary.constEnd())
            return it->isNull() ? QLatin1String("") : *it;
    }
    return {};
}

// A contact's ID does not tell its module, so the modules are asked in turn, which takes up to
// four exchanges. A failed request counts like a module without the record.
std::optional<QString> SugarCRMIntegration::FindModuleNameIn(SugarCRM &client, const QString &entryId) const
{
    for (const QString &module : sugarModules) {
        const auto entries = client.getEntry(module, entryId, {QStringLiteral("id")});
        if (!entries)
            continue;
        for (const auto &entry : *entries) {
            // An entry alone is not proof that the record exists; it must also carry at least one
            // name and value. Asking for "id" alone is enough for this test.
            if (entry->nameValueList() && !entry->nameValueList()->isEmpty())
                return module;
        }
    }
    return std::nullopt;
}

bool SugarCRMIntegration::PopContact(const Contact &contact, const QString &uniqueID)
{
    if (uniqueID.isEmpty())
        return false;
    const QString id = contact.ID();
    // uniqueID names the instance whose settings hold the login. This path does not ask whether
    // the instance is enabled, as GetUUIDFrom does for the look-ups.
    const std::unique_ptr<SugarCRM> client = LoginWithUUID(uniqueID);
    if (!client)
        return false;
    const std::optional<QString> module = FindModuleNameIn(*client, id);
    if (!module)
        return false;
    // For record 42 found in Leads, the address ends in
    // "index.php?module=Leads&action=DetailView&record=42". Its scheme comes from the base URL in
    // the settings, hence the test that follows.
    const QUrl address = client->makePopupURLForModule(*module, id);
    // Only a web address goes to the system's handler.
    if (!address.isValid() || (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")))
        return false;
    return OpenURL(address);
}


} // namespace Qel

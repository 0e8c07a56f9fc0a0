/*
 * Finds people in Salesforce by phone number or search term, turns the records into contacts, and
 * opens a contact's page in the browser. An operation first checks its arguments and the
 * instance's settings, then makes a SalesforceClient of its own, logs in and sends one SOSL or
 * SOQL text. The records pass through contactsOf, which decides which of them become contacts. The
 * synchronous searches return the list, or nullopt for refusal, failure and nothing found alike.
 * The asynchronous one logs in on the calling thread, hands the query to a worker and delivers
 * through HandleResults, with the request open in RequestTracker meanwhile.
 */
#include "integrations/salesforce/SalesForceIntegration.h"

#include "core/IntegrationSettings.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "integrations/salesforce/SalesforceClient.h"
#include "platform/FailureReport.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "soap/XmlEscape.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Qel {

// The record is built on the first call and shared from then on, so the returned reference stays
// valid for callers to keep.
const IntegrationTypeRecord &SalesForceIntegration::Record()
{
    // Each setting pairs a stored key with the name of the control that edits it; the password and
    // the token are declared as Secret, the user name as Text.
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("Salesforce"),
        .version = QStringLiteral("2.4.0.0"),
        .beta = false,
        .multipleInstances = true,
        .addressBook = true,
        .network = true,
        .isAddressBook = QStringLiteral("YES"),
        .image = QStringLiteral("salesforce.png"),
        .layout = QStringLiteral("SalesForceView"),
        .settings = {SettingKey::Text(Keys::QelIntegrationUsername, QStringLiteral("UsernameBox")),
                     SettingKey::Secret(Keys::QelIntegrationPassword, QStringLiteral("PasswordBox")),
                     SettingKey::Secret(Keys::QelIntegrationSecurityToken, QStringLiteral("SecurityTokenBox"))},
    };
    return record;
}

namespace {

// What SalesforceClient::login takes: the password and the security token are already joined here,
// with nothing between them.
struct Credentials
{
    QString userName;
    QString passwordAndToken;
};

// The user name and password must be there; `tokenRequired` for the searches.
std::optional<Credentials> credentialsOf(const IntegrationSettings::Reading &settings, bool tokenRequired)
{
    // The phone look-up and the page pop do without the token; both term searches insist on it.
    QStringList required{Keys::QelIntegrationUsername, Keys::QelIntegrationPassword};
    if (tokenRequired)
        required.append(Keys::QelIntegrationSecurityToken);
    if (IntegrationSettings::NoteMissing(settings, required))
        return std::nullopt;
    // A token that is not stored reads as an empty text, so the password then goes alone. With
    // password "abc" and token "XYZ" the second member is "abcXYZ".
    return Credentials{settings->value(Keys::QelIntegrationUsername).toString(),
                       settings->value(Keys::QelIntegrationPassword).toString()
                           + settings->value(Keys::QelIntegrationSecurityToken).toString()};
}

// Used both inside the SOSL "Contact (...)" clause and as the SOQL SELECT list, so a field added
// here is fetched by all three searches.
const char *const ContactFields = "Id, Salutation, Name, Account.Name, Phone, MobilePhone, MailingCity";

} // namespace

// Keeps "the server said null" apart from "the field was not in the answer": the first gives an
// empty text that is not null, the second a null text. contactsOf relies on that difference in its
// isNull() tests.
QString SalesForceIntegration::safeStringCheck(const SalesforceRecord &record, const QString &field)
{
    return record.isNull(field) ? QLatin1String("") : record.text(field);
}

// Lets a term match when its characters occur in the same order with anything between them: "Jo S"
// gives "J%o%S", which fits "John Smith". The outer "%" signs are left to the caller.
QString SalesForceIntegration::LikePattern(const QString &term)
{
    // By code points: a "%" between the halves of a surrogate pair would leave two
    // halves that XML cannot carry, and the pattern would be "%%%" (everything).
    QStringList characters;
    for (const QString &point : CodePoints(term)) {
        // What the request's XML cannot carry is no part of the pattern.
        if (point != QLatin1String(" ") && !EscapeXmlCharacterData(point).isEmpty())
            characters.append(EscapeSOQLLike(point));
    }
    // Joined after the escaping, so these "%" signs stay wildcards. A term of blanks alone gives
    // an empty text, which the caller must refuse.
    return characters.join(QLatin1Char('%'));
}

// `phoneRule` changes two things: null markers are read as "" instead of a null text, and records
// whose two phones are both present and empty are dropped. Term searches turn it on, the phone
// look-up leaves it off.
QList<Contact> SalesForceIntegration::contactsOf(const SalesforceRecords &records, const QString &integrationUUID,
                                                 bool phoneRule)
{
    QList<Contact> contacts;
    for (const auto &record : records) {
        const QString name = phoneRule ? safeStringCheck(*record, "Name") : record->text("Name");
        const QString id = phoneRule ? safeStringCheck(*record, "Id") : record->text("Id");
        const QString phone = phoneRule ? safeStringCheck(*record, "Phone") : record->text("Phone");
        const QString mobile = phoneRule ? safeStringCheck(*record, "MobilePhone") : record->text("MobilePhone");
        // Both phones must have been in the answer for this to apply. An Account or Lead is asked
        // for no MobilePhone, so its `mobile` is a null text and it is kept even with an empty
        // Phone.
        if (phoneRule && !phone.isNull() && !mobile.isNull() && phone.isEmpty() && mobile.isEmpty())
            continue;
        // Applies with either setting of `phoneRule`: without a name there is nothing to show, and
        // without an Id PopContact could not build a page address.
        if (name.isEmpty() || id.isEmpty())
            continue;
        Contact contact;
        contact.setForeignKey(GetIntegrationName());
        contact.setContactStr(name);
        contact.setID(id);
        // Null, not empty, is the test: a field missing from the answer leaves the contact's value
        // untouched, while an empty one is set as empty.
        if (!phone.isNull())
            contact.setTelephoneNumberOne(phone);
        if (!mobile.isNull())
            contact.setTelephoneNumberTwo(mobile);
        const QString town = phoneRule ? safeStringCheck(*record, "MailingCity") : record->text("MailingCity");
        if (!town.isNull())
            contact.setTown(town);
        // Only the Lead part of the synchronous term search asks for Email; for other records this
        // is a null text and nothing is set.
        const QString email = phoneRule ? safeStringCheck(*record, "Email") : record->text("Email");
        if (!email.isNull())
            contact.setEmail(email);
        // Several instances of this type can exist, so the contact is marked with the instance's
        // UUID as well as with this object.
        contact.setINTERNALIntegrationFoundIn(this);
        contact.setINTERNALIntegrationUUID(integrationUUID);
        contacts.append(contact);
    }
    return contacts;
}

// Can be called off the main thread: the message is posted to the application object and this
// method returns without waiting for the alert to be shown.
void SalesForceIntegration::alert(const QString &uuid, const QString &message) const
{
    // Noted before the hook is looked at, so the failure is recorded even where no alert can be
    // shown.
    FailureReport::Note(message);
    // A copy, which the queued call below takes along; it therefore needs neither this object nor
    // m_services when it runs.
    const Services::AlertHook hook = m_services->alert;
    if (!hook)
        return;
    // Its title names the instance, so that two instances' alerts can be told apart.
    const IntegrationSettings::Reading settings = InstanceSettings(uuid);
    // Unreadable settings and an unnamed instance both end in an empty name, and the title falls
    // back to the integration's own name.
    const QString name = settings ? settings->value(Keys::QelIntegrationName).toString() : QString();
    const QString title = name.isEmpty() ? GetIntegrationName() : name;
    // The alert belongs to the main thread.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [hook, title, message] { hook(title, message); }, Qt::QueuedConnection);
}

// Failures here go to the log and the failure report, not to an alert as in the term search.
std::optional<QList<Contact>> SalesForceIntegration::GetContactsByTelephoneNumber(const QString &number,
                                                                                  const QVariantMap &dictionary,
                                                                                  const QString &integrationUUID)
{
    // Numbers under five characters are refused: "1234" ends here, "12345" goes on.
    if (number.isNull() || dictionary.isEmpty() || !IntegrationEnabled(dictionary) || CodePointCount(number) < 5)
        return std::nullopt;
    // Stops a number of which nothing would remain in the request, as the query would then hold
    // only the "*" wildcard.
    if (EscapeXmlCharacterData(number).trimmed().isEmpty())
        return std::nullopt;
    // The settings are found by the ID in `dictionary`; `integrationUUID` only labels the
    // resulting contacts.
    const auto credentials = credentialsOf(InstanceSettings(dictionary.value(Keys::QelIntegrationID).toString()), false);
    if (!credentials)
        return std::nullopt;
    SalesforceClient client;
    QString error;
    std::optional<SalesforceRecords> records;
    // A failed login leaves `records` unset and its reason in `error`, so it shares the failure
    // branch below with a failed search.
    if (client.login(credentials->userName, credentials->passwordAndToken, error)) {
        // The "*" after the number also finds longer numbers that begin with it. Both values go
        // into one arg() call, which replaces in a single pass, so nothing in the number is taken
        // for a placeholder. The LIMIT agrees with SalesforceClient::MaxRecords.
        records = client.search(QStringLiteral("FIND {%1*} IN PHONE FIELDS RETURNING Account (Id, Name, Phone), Contact "
                                               "(%2), Lead (Id, Name, Phone) LIMIT 20")
                                    .arg(EscapeSOSL(number), QLatin1String(ContactFields)),
                                error);
    }
    if (!records) {
        SystemLog::Write(QStringLiteral("SF - %@"), {error});
        FailureReport::Note(error);
        return std::nullopt;
    }
    QList<Contact> contacts;
    for (Contact &contact : contactsOf(*records, integrationUUID, false)) {
        // The display number is the one that was looked up, not the one stored in the record,
        // which may be written differently.
        contact.setDisplayTel(number);
        contacts.append(contact);
    }
    if (contacts.isEmpty())
        return std::nullopt;
    return contacts;
}

std::optional<QList<Contact>> SalesForceIntegration::GetContactsBySearchTerm(const QString &term,
                                                                             const QVariantMap &dictionary,
                                                                             const QString &integrationUUID)
{
    // Counted in code points, so a character stored as a surrogate pair counts once: "a" is
    // refused, "ab" is searched.
    if (dictionary.isEmpty() || !IntegrationEnabled(dictionary) || term.isNull() || CodePointCount(term) < 2)
        return std::nullopt;
    // A term the request's XML cannot carry would search for "*": everything.
    if (EscapeXmlCharacterData(term).trimmed().isEmpty())
        return std::nullopt;
    const auto credentials = credentialsOf(InstanceSettings(dictionary.value(Keys::QelIntegrationID).toString()), true);
    if (!credentials)
        return std::nullopt;
    SalesforceClient client;
    QString error;
    std::optional<SalesforceRecords> records;
    if (client.isLoggedIn() || client.login(credentials->userName, credentials->passwordAndToken, error)) {
        records = client.search(QStringLiteral("FIND {%1*} IN ALL FIELDS RETURNING Account (Id, Name, Phone), Contact "
                                               "(%2), Lead (Id, Salutation, Name, Company, Phone, City, Email) LIMIT 20")
                                    .arg(EscapeSOSL(term), QLatin1String(ContactFields)),
                                error);
    }
    // Login and search failures meet here and are shown to the user under the name of the instance
    // given by the dictionary's ID.
    if (!records) {
        alert(dictionary.value(Keys::QelIntegrationID).toString(), error);
        return std::nullopt;
    }
    const QList<Contact> contacts = contactsOf(*records, integrationUUID, true);
    if (contacts.isEmpty())
        return std::nullopt;
    return contacts;
}

void SalesForceIntegration::AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                         const QString &integrationUUID, const QString &callingUUID,
                                                         ContactResultDelegate *delegate)
{
    // These fields describe the latest request only; the next call overwrites them, so the
    // handlers below work from captured copies.
    this->callingDelegate = delegate;
    identUUID = integrationUUID;
    this->callingUUID = callingUUID;
    const FailureReport::Scope failures(integrationUUID, callingUUID, FailuresOf(delegate));
    if (dictionary.isEmpty() || !IntegrationEnabled(dictionary) || CodePointCount(term) < 2
        || !dictionary.contains(Keys::QelIntegrationID))
        return;
    const auto credentials = credentialsOf(InstanceSettings(integrationUUID), true);
    if (!credentials)
        return;
    // Three blanks pass the length test above but leave an empty pattern; wrapped in "%" it would
    // match every contact.
    QString pattern = LikePattern(term);
    if (pattern.isEmpty())
        return;
    SalesforceClient client;
    QString error;
    // The login blocks the calling thread; only the query itself runs on a worker.
    if (!client.isLoggedIn() && !client.login(credentials->userName, credentials->passwordAndToken, error)) {
        alert(integrationUUID, error);
        return;
    }
    // Makes the match start and end anywhere in a field: "ab" has become "a%b" and is now "%a%b%".
    pattern = QLatin1Char('%') + pattern + QLatin1Char('%');
    // "%2" stands for the pattern in six places. A single arg() call matters here: the term "12"
    // gives "%1%2%", and a second arg() would replace parts of that as placeholders.
    const QString soql = QStringLiteral("SELECT %1 FROM Contact WHERE Salutation LIKE '%2' OR Name LIKE '%2' OR "
                                        "Account.Name LIKE '%2' OR Phone LIKE '%2' OR MobilePhone LIKE '%2' OR "
                                        "MailingCity LIKE '%2' LIMIT 20")
                             .arg(QLatin1String(ContactFields), pattern);
    // What this request's results are for, taken now: the base's fields belong to the
    // next request once this task returns.
    const QString calling = callingUUID;
    // Opened before the submission, because a handler may run on the main thread before queryAsync
    // has returned here.
    RequestTracker::Begin(calling);
    const bool submitted = client.queryAsync(
        soql, [calling](const QString &) { RequestTracker::End(calling); },
        [this, delegate, calling, integrationUUID](const SalesforceRecords &records) {
            // Delivery comes before End, so the request still counts as open while the delegate
            // takes the contacts. `this` and a non-null `delegate` are captured as plain pointers
            // and must still exist at that moment.
            HandleResults(records, delegate, calling, integrationUUID);
            RequestTracker::End(calling);
        });
    if (!submitted)
        RequestTracker::End(calling); // nothing will come: the request must not stay open
}

void SalesForceIntegration::AsyncSkipSearch(const QString &integrationUUID, const QString &callingUUID,
                                            ContactResultDelegate *delegate, const QString &reason)
{
    SkippedSearch(integrationUUID, callingUUID, delegate, reason);
}

// Ends silently without records or without a delegate; the caller closes the request in either
// case.
void SalesForceIntegration::HandleResults(const SalesforceRecords &records, ContactResultDelegate *delegate,
                                          const QString &callingUUID, const QString &integrationUUID)
{
    if (records.isEmpty() || !delegate)
        return;
    const QList<Contact> contacts = contactsOf(records, integrationUUID, true);
    // Tested again after the conversion, since contactsOf may have dropped every record.
    if (!contacts.isEmpty())
        delegate->HandleReturnedGeneralContacts(contacts, callingUUID, GetIntegrationName(), integrationUUID);
}

// Logs in only to learn the server host, from which the page address is made. False means that no
// page was opened.
bool SalesForceIntegration::PopContact(const Contact &contact, const QString &uniqueID)
{
    // More than three characters are needed, as the last three are cut off below and something
    // must remain for the path.
    const QString id = contact.ID();
    if (uniqueID.isEmpty() || id.size() <= 3)
        return false;
    const auto credentials = credentialsOf(InstanceSettings(uniqueID), false);
    if (!credentials)
        return false;
    SalesforceClient client;
    QString error;
    if (!client.login(credentials->userName, credentials->passwordAndToken, error))
        return false;
    // The configured domain is appended directly to the instance name and so has to begin with its
    // dot: "na30" and ".salesforce.com" give "na30.salesforce.com".
    const QString configured = m_services->config.Text(QStringLiteral("salesforce"), QStringLiteral("webDomain"));
    const QString domain = configured.isEmpty() ? QStringLiteral(".salesforce.com") : configured;
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(client.instanceAbbreviation() + domain);
    // An 18-character Salesforce id is the 15-character one followed by a three-character suffix;
    // without the suffix it still names the same record.
    page.setPath(QLatin1Char('/') + id.chopped(3));
    if (page.isValid() && !page.host().isEmpty())
        return OpenURL(page);
    return false;
}


} // namespace Qel

#pragma once

#include "core/QelIntegration.h"
#include "integrations/salesforce/SalesforceRecord.h"

#include <QByteArray>
#include <QString>

// The settings keys of this type alone (the shared ones are in core/SettingsKeys.h).
namespace Qel::Keys {

inline const QString QelIntegrationSecurityToken = QStringLiteral("QelIntegrationSecurityToken");

} // namespace Qel::Keys

namespace Qel {

// People of a Salesforce organisation as contacts, through the partner SOAP API: a
// caller look-up by SOSL over phone fields, searches by SOSL (synchronous) or SOQL
// (asynchronous, delivered later on the main thread), and the pop of a record's page.
// Every operation logs in anew. Search failures are shown to the user in an alert.
class SalesForceIntegration : public QelIntegrationType<SalesForceIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();

    std::optional<QList<Contact>> GetContactsByTelephoneNumber(const QString &number, const QVariantMap &dictionary,
                                                               const QString &integrationUUID) override;
    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override;
    // Delivers later, on the main thread, and only when something usable was found;
    // the request stays open (RequestTracker) until then.
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                      const QString &integrationUUID, const QString &callingUUID,
                                      ContactResultDelegate *delegate) override;
    // A skipped search is reported, not delivered: nothing found is never delivered.
    void AsyncSkipSearch(const QString &integrationUUID, const QString &callingUUID, ContactResultDelegate *delegate,
                         const QString &reason) override;
    bool PopContact(const Contact &contact, const QString &uniqueID) override;

    // The completion of the asynchronous search (main thread).
    void HandleResults(const SalesforceRecords &records, ContactResultDelegate *delegate, const QString &callingUUID,
                       const QString &integrationUUID);
    // "" for the null marker; a text as it is; a null text otherwise (missing, nested).
    static QString safeStringCheck(const SalesforceRecord &record, const QString &field);
    // The like-pattern of a term: its characters, blanks removed, each escaped, with a
    // "%" between neighbours ("a b" gives "a%b").
    static QString LikePattern(const QString &term);

private:
    // Contacts of the records that have a Name and an Id (and, when `phoneRule`, not
    // both phones present and empty).
    QList<Contact> contactsOf(const SalesforceRecords &records, const QString &integrationUUID, bool phoneRule);
    // Shows `message` in an alert titled with the instance's name (and notes it as the
    // operation's failure).
    void alert(const QString &uuid, const QString &message) const;
};

} // namespace Qel

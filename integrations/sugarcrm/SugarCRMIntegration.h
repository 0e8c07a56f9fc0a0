#pragma once

#include "core/QelIntegration.h"

#include <QString>
#include "integrations/sugarcrm/SugarCRM.h"
#include "integrations/sugarcrm/SugarNameValue.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>

// The settings keys of this type alone (the shared ones are in core/SettingsKeys.h).
namespace Qel::Keys {

inline const QString QelIntegrationURL = QStringLiteral("QelIntegrationURL");

} // namespace Qel::Keys

namespace Qel {

// The contact source over a SugarCRM installation: a number look-up or a term search
// logs in with the instance's credentials and queries the modules Contacts, Leads,
// Employees and Accounts in that order (at most 20 records each); pop opens a record's
// detail view in the browser. Every operation makes its own client and logs in anew,
// and blocks the calling thread (the handler's queue) for the exchanges.
class SugarCRMIntegration : public QelIntegrationType<SugarCRMIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();
    SugarCRMIntegration();

    // Nothing for a number shorter than 5 characters, without a request.
    std::optional<QList<Contact>> GetContactsByTelephoneNumber(const QString &number, const QVariantMap &dictionary,
                                                               const QString &integrationUUID) override;
    // Nothing for a term shorter than 2 characters, without a request.
    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override;
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                      const QString &integrationUUID, const QString &callingUUID,
                                      ContactResultDelegate *delegate) override;
    // Finds the module holding the contact's ID and opens its detail view; silent on failure.
    bool PopContact(const Contact &contact, const QString &uniqueID) override;

    const QStringList sugarModules;

    // --- The steps, in calling order ---
    std::optional<QString> GetUUIDFrom(const QVariantMap &dictionary) const;
    // A logged-in client, or nothing ("SugarCRM: failed to log in" when refused).
    std::unique_ptr<SugarCRM> LoginWithUUID(const QString &uuid) const;
    std::optional<QList<Contact>> GetContactsBy(const QString &text, const QVariantMap &dictionary,
                                                const QString &integrationUUID, bool onlyPhones);
    QList<std::shared_ptr<SugarEntryValue>> FindAllContactsIn(SugarCRM &client, const QString &text,
                                                              bool onlyPhones) const;
    std::optional<QList<std::shared_ptr<SugarEntryValue>>> FindContactsIn(SugarCRM &client, const QString &module,
                                                                          const QString &text,
                                                                          bool onlyPhones) const;
    // The conditions over the module's phone fields or search fields; null for a module
    // outside the four.
    static QString QueryStringForModulePhone(const QString &module, const QString &phone);
    static QString QueryStringForModuleSearchTerm(const QString &module, const QString &term);
    // "( f1 OP '%v%' JOIN f2 OP '%v%' )" with the value escaped by EscapeSQLString
    // (core/StringHelpers.h).
    static QString SQLQueryForFields(const QStringList &fields, const QString &op, const QString &value,
                                     const QString &joinWith);
    static void SugarEntryToContact(const SugarEntryValue &entry, Contact &contact);
    // Field name to value; a later pair replaces an earlier one. Pairs that lack a name
    // or a value are left out: they name no field, or carry nothing to show.
    static QMap<QString, QString> NameValuesToDictionary(const SOAPEntityList<SugarNameValue> &pairs);
    // The value of the first key present (even when empty); null when none is.
    static QString AnyValueForKeys(const QStringList &keys, const QMap<QString, QString> &dictionary);
    std::optional<QString> FindModuleNameIn(SugarCRM &client, const QString &entryId) const;
};

} // namespace Qel

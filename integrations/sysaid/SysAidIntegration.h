#pragma once

#include "core/QelIntegration.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// The settings keys of this type alone (the shared ones are in core/SettingsKeys.h).
namespace Qel::Keys {

inline const QString QelIntegrationAccountId = QStringLiteral("QelIntegrationAccountId");
inline const QString QelIntegrationAccountURL = QStringLiteral("QelIntegrationAccountURL");

} // namespace Qel::Keys

namespace Qel {

class SA_User;

// The users of a SysAid help desk as contacts: a term (a name or part of a number)
// finds users through a SysaidSession, and a found contact pops as the user's page in
// the SysAid end-user portal. Not in the built-in list; a host registers it through the
// installation configuration's additionalTypes.
class SysAidIntegration : public QelIntegrationType<SysAidIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();

    // Users matched by name, then by phone, then by mobile number, one contact each
    // match. Nothing for a term shorter than 2 characters, a disabled instance,
    // missing settings (empty texts count as set), a failed login, or no user found.
    // Blocks the calling thread for every request.
    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override;
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                      const QString &integrationUUID, const QString &callingUUID,
                                      ContactResultDelegate *delegate) override;
    // Always nothing: caller look-ups reach SysAid through the search.
    std::optional<QList<Contact>> GetContactsByTelephoneNumber(const QString &number, const QVariantMap &dictionary,
                                                               const QString &integrationUUID) override;
    // Opens PopURL() for the contact with the instance's account URL.
    bool PopContact(const Contact &contact, const QString &uniqueID) override;

    // The user's page in the portal: the account URL's scheme, host and port, then
    // "/index.jsp#/EndUserEdit.jsp?userName=@BASE64@" and the Base64 of `userName`.
    // Empty when the account URL is not an absolute http or https address.
    static QUrl PopURL(const QString &accountURL, const QString &userName);
    // The text's characters as ASCII bytes in standard Base64 with padding; "" for a
    // null text or one with a character outside ASCII.
    static QString base64String(const QString &text);
    // The contact for one user (ForeignKey, ForeignID, display name, two numbers).
    Contact ContactFor(const SA_User &user, const QString &integrationUUID);
};

} // namespace Qel

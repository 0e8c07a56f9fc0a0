/*
 * Connects the program to SysAid in two ways. A search checks the term and the stored settings,
 * opens a session, asks it for matching users and turns each into a Contact. Opening a contact
 * goes the other way: the user name kept as the contact's foreign id is built into a portal
 * address. Searching by telephone number gives no result.
 */
#include "integrations/sysaid/SysAidIntegration.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "integrations/sysaid/SysaidSession.h"

namespace Qel {

const IntegrationTypeRecord &SysAidIntegration::Record()
{
    // Created on the first call and shared from then on. The designated initializers must keep the
    // order in which the record declares its members.
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("SysAid"),
        .version = QStringLiteral("2.5.0.0"),
        .beta = true,
        .multipleInstances = true,
        .addressBook = true,
        .network = true,
        .isAddressBook = QStringLiteral("NO"),
        .image = QStringLiteral("SysAid.jpg"),
        .layout = QStringLiteral("SysAidView"),
        .settings = {SettingKey::Text(Keys::QelIntegrationUsername, QStringLiteral("UsernameBox")),
                     SettingKey::Secret(Keys::QelIntegrationPassword, QStringLiteral("PasswordBox")),
                     SettingKey::Text(Keys::QelIntegrationAccountId, QStringLiteral("AccountIdBox")),
                     SettingKey::Url(Keys::QelIntegrationAccountURL, QStringLiteral("AccountURLBox"))},
    };
    return record;
}

namespace {

// Strips blanks and tabs only; line breaks stay, unlike with QString::trimmed. For " Ann " the
// range shrinks to from 1 and to 4, so three characters remain.
QString trimmedOfSpacesAndTabs(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    return text.mid(from, to - from);
}

} // namespace

std::optional<QList<Contact>> SysAidIntegration::GetContactsBySearchTerm(const QString &term,
                                                                         const QVariantMap &dictionary,
                                                                         const QString &integrationUUID)
{
    // The term is checked before any settings are read; a term of one letter, such as "a", ends
    // here.
    if (dictionary.isEmpty() || !IntegrationEnabled(dictionary) || term.isNull() || CodePointCount(term) < 2)
        return std::nullopt;
    const QString guid = dictionary.value(Keys::QelIntegrationID).toString();
    const IntegrationSettings::Reading settings = InstanceSettings(guid);
    if (guid.isEmpty() || !settings)
        return std::nullopt;
    // All four settings are needed to build the session, so one missing value ends the search.
    if (IntegrationSettings::NoteMissing(settings, {Keys::QelIntegrationAccountURL, Keys::QelIntegrationAccountId,
                                                    Keys::QelIntegrationUsername, Keys::QelIntegrationPassword}))
        return std::nullopt;
    // The session lives for this one search and is destroyed on return.
    SysaidSession session(settings->value(Keys::QelIntegrationAccountURL).toString(),
                          settings->value(Keys::QelIntegrationAccountId).toString(),
                          settings->value(Keys::QelIntegrationUsername).toString(),
                          settings->value(Keys::QelIntegrationPassword).toString());
    const std::optional<SysaidSession::Users> users = session.SearchUser(term);
    if (!users)
        return std::nullopt;
    QList<Contact> contacts;
    for (const auto &user : *users)
        contacts.append(ContactFor(*user, integrationUUID));
    // No match is reported as nullopt, so a returned list has at least one contact.
    if (contacts.isEmpty())
        return std::nullopt;
    return contacts;
}

Contact SysAidIntegration::ContactFor(const SA_User &user, const QString &integrationUUID)
{
    Contact contact;
    contact.setForeignKey(GetIntegrationName());
    // PopContact later hands this id to PopURL, so it has to stay the user name.
    contact.setForeignID(user.value(QStringLiteral("userName")));
    // A missing name part counts as empty text, never as a placeholder.
    QString name = trimmedOfSpacesAndTabs(user.value(QStringLiteral("firstName")) + QLatin1Char(' ')
                                          + user.value(QStringLiteral("lastName")));
    // With both name parts missing, the joined text is one blank, which trims to nothing, and the
    // user name is shown instead.
    if (name.isEmpty())
        name = user.value(QStringLiteral("userName"));
    contact.setContactStr(name);
    contact.setTelephoneNumberOne(user.value(QStringLiteral("phone")));
    contact.setTelephoneNumberTwo(user.value(QStringLiteral("cellphone")));
    contact.setINTERNALIntegrationUUID(integrationUUID);
    contact.setINTERNALIntegrationFoundIn(this);
    return contact;
}

void SysAidIntegration::AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                     const QString &integrationUUID, const QString &callingUUID,
                                                     ContactResultDelegate *delegate)
{
    StandardAsyncGetContactsBySearchTerm(term, dictionary, integrationUUID, callingUUID, delegate);
}

std::optional<QList<Contact>> SysAidIntegration::GetContactsByTelephoneNumber(const QString &, const QVariantMap &,
                                                                              const QString &)
{
    return std::nullopt;
}

// Accepts ASCII only, where Latin-1 and UTF-8 bytes agree; one character above 0x7F makes the
// whole result empty.
QString SysAidIntegration::base64String(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return QLatin1String("");
    }
    return QString::fromLatin1(text.toLatin1().toBase64());
}

// Keeps the scheme, host and port of the account address and replaces its path. User "ann" gives a
// fragment ending in "@BASE64@YW5u". An invalid address, a missing host or a scheme other than
// http and https gives an empty QUrl.
QUrl SysAidIntegration::PopURL(const QString &accountURL, const QString &userName)
{
    const QUrl account(accountURL);
    const QString scheme = account.scheme().toLower();
    if (!account.isValid() || account.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    QUrl portal;
    portal.setScheme(scheme);
    portal.setHost(account.host());
    // port() is -1 when the address names none, and setPort(-1) leaves it unset.
    portal.setPort(account.port());
    portal.setPath(QStringLiteral("/index.jsp"));
    // The Base64 text follows "@BASE64@" as it is: its "+", "/" and "=" are fine in
    // a fragment.
    portal.setFragment(QStringLiteral("/EndUserEdit.jsp?userName=@BASE64@") + base64String(userName),
                       QUrl::DecodedMode);
    return portal;
}

bool SysAidIntegration::PopContact(const Contact &contact, const QString &uniqueID)
{
    if (uniqueID.isEmpty() || contact.ID().isEmpty())
        return false;
    const std::optional<QVariantMap> settings = Settings->Read(uniqueID, false);
    if (!settings)
        return false;
    const QUrl address = PopURL(settings->value(Keys::QelIntegrationAccountURL).toString(), contact.ForeignID());
    // Catches the empty QUrl with which PopURL rejects an account address.
    if (address.isEmpty())
        return false;
    return OpenURL(address);
}


} // namespace Qel

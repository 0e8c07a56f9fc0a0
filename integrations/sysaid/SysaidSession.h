#pragma once

#include "integrations/sysaid/SA_User.h"
#include "platform/http/HttpClient.h"
#include "soap/SOAPElement.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Qel {

// The client of the SysAid help-desk SOAP API for one search: it logs in, runs three
// select conditions over the users and loads each user found. Requests are SOAP 1.1
// envelopes posted to "<account URL>/services/SysaidApiService"; answers are not
// examined for faults or HTTP status: a fault simply yields nothing readable. Nothing
// is logged.
//
// Blocks the calling thread; one thread at a time. All requests of one session go over
// one connection and end within the installation's operation time-out.
class SysaidSession
{
public:
    using Users = QList<std::shared_ptr<SA_User>>;

    // The SysAid API's namespace.
    static QString ApiNamespace() { return QStringLiteral("http://api.ilient.com/"); }

    // One trailing "/" of `accountURL` is dropped. No network traffic.
    SysaidSession(const QString &accountURL, const QString &accountId, const QString &userName,
                  const QString &password);

    const QString &accountURL() const { return m_accountURL; }
    const QString &accountId() const { return m_accountId; }
    const QString &userName() const { return m_userName; }
    const QString &password() const { return m_password; }

    // The users whose "first last" name, phone or cellphone contains `term`, in that
    // order of conditions (a user matching two is listed twice); nothing when the
    // login failed.
    std::optional<Users> SearchGeneric(const QString &term);
    std::optional<Users> SearchUser(const QString &term) { return SearchGeneric(term); }
    std::optional<Users> SearchPhone(const QString &term) { return SearchGeneric(term); }

    // The session id of a fresh login; nothing when the answer holds no "return".
    std::optional<QString> login();
    // The users one select condition finds, loaded one by one; possibly empty.
    Users getUser(const QString &sessionId, const QString &sqlQuery);
    std::optional<SOAPElement> executeSelectQuery(const QString &sqlQuery, const QString &sessionId,
                                                  const SysAidRecord &apiObject);
    std::optional<SOAPElement> loadByStringId(const QString &id, const QString &sessionId,
                                              const SysAidRecord &apiObject);
    // The answer's root element to `record` sent as its operation element.
    std::optional<SOAPElement> getResultWithObj(const SysAidRecord &record);
    // The answer's root element to the operation element `operation`; nothing when no
    // answer arrived or it does not parse.
    std::optional<SOAPElement> getResultWithStr(const QString &operation);

    // The element below `parent` whose full name equals `name` without regard to case
    // (the last one the walk of RecursivelyFindElementByName sets); nothing if none.
    static std::optional<SOAPElement> FindElementByName(const QString &name, const SOAPElement &parent);
    static void RecursivelyFindElementByName(const QString &name, const SOAPElement &element,
                                             std::optional<SOAPElement> &output);
    // The root element of `xml`; nothing when it does not parse.
    static std::optional<SOAPElement> safeInitWithXMLString(const QString &xml);

    // The apiSysObj parameter: `record` with the empty namespace, typed q1:<Tag>.
    static QString apiSysObj(const SysAidRecord &record);

private:
    QString m_accountURL;
    QString m_accountId;
    QString m_userName;
    QString m_password;
    HttpClient m_http;
};

} // namespace Qel

#pragma once

#include "integrations/salesforce/SalesforceRecord.h"
#include "platform/http/HttpClient.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Qel {

// A client of the Salesforce partner SOAP API, version 30.0, for one operation: it
// logs in at the installation's login URL, then sends every call to the server URL
// the login answered, with the session in a SessionHeader. Failures come back as a
// readable description: the fault string of a SOAP fault, else the HTTP status, the
// XML error or the transport error. The session id is never logged.
//
// Blocks the calling thread, except queryAsync. One thread at a time.
class SalesforceClient
{
public:
    static QString PartnerNamespace() { return QStringLiteral("urn:partner.soap.sforce.com"); }
    static QString ObjectNamespace() { return QStringLiteral("urn:sobject.partner.soap.sforce.com"); }
    static QString DefaultLoginUrl() { return QStringLiteral("https://login.salesforce.com/services/Soap/u/30.0"); }

    // Takes the login URL and HTTP settings of the current Services' configuration.
    SalesforceClient();

    bool isLoggedIn() const { return !m_sessionId.isEmpty(); }
    // `password`: the stored password immediately followed by the security token.
    bool login(const QString &userName, const QString &password, QString &error);
    std::optional<SalesforceRecords> search(const QString &sosl, QString &error);
    std::optional<SalesforceRecords> query(const QString &soql, QString &error);
    // Runs query() on a worker thread, then exactly one of the handlers on the thread
    // of `context` (the main thread's application object by default). Without a session
    // (a line goes to the log) or without that thread, neither runs and the answer is
    // false. The client may go first.
    bool queryAsync(const QString &soql, std::function<void(const QString &error)> failure,
                    std::function<void(const SalesforceRecords &records)> completion, QObject *context = nullptr);
    // The host of the session's server URL in lower case, without the Salesforce
    // domain and a trailing "-api" ("na30" for https://na30-api.salesforce.com/...).
    QString instanceAbbreviation() const { return InstanceAbbreviation(m_serverUrl); }
    static QString InstanceAbbreviation(const QUrl &serverUrl);

    const QUrl &serverUrl() const { return m_serverUrl; }

    // The LIMIT of every search and query the integration sends.
    static constexpr qsizetype MaxRecords = 20;
    // The records of a search or query answer's body content, at most MaxRecords (one
    // line goes to the log when the answer held more).
    static SalesforceRecords ReadRecords(const QList<class SOAPElement> &recordElements);

private:
    // The answer's body content for one call; nothing with `error` set.
    std::optional<class SOAPElement> call(const QUrl &url, const QString &operationXml, QString &error);

    std::shared_ptr<HttpClient> m_http;
    QUrl m_loginUrl;
    QUrl m_serverUrl;
    QString m_sessionId;
};

} // namespace Qel

#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace Qel::Test {

// A local Salesforce partner API peer (version 30.0) answering in the shapes the real
// service sends: namespaces declared on the envelope, "sf:" fields, the Id twice,
// xsi:nil, nested relationship records, a LimitInfoHeader, "<result/>" for an empty
// search, faults with status 500. It knows one account (user name and password
// followed by the token) and a few records; it understands the integration's SOSL
// ("FIND {term*} IN PHONE|ALL FIELDS") and SOQL ("... LIKE '%a%b%' ...") and records
// every call.
class FakeSalesforceServer
{
public:
    struct Field
    {
        QString name;
        QString value = {};  // ignored when nil or nested
        bool nil = false;
        QString nestedName = {}; // a nested record's Name (for Account)
    };
    struct Record
    {
        QString type;
        QString id;
        QList<Field> fields;
    };
    struct Call
    {
        QString operation; // login, search, query
        QString sessionId;
        QString userName, password, text; // the login's, or the search or query text
        QByteArray soapAction, contentType, path;
    };

    static constexpr const char *SessionId = "00Dx0000000SESS!AQ4AQFAKE";

    // Plain HTTP; with a certificate and key, HTTPS. Every answer waits `delay` first.
    explicit FakeSalesforceServer(std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                                  const QString &certificateFile = {}, const QString &keyFile = {});
    ~FakeSalesforceServer() { m_http.reset(); }

    void setAccount(const QString &userName, const QString &passwordAndToken);
    void addRecord(const Record &record);
    // The login fault is sent without the "sf:" prefix on its faultcode.
    void unprefixedFaults();

    QUrl loginUrl() const { return m_http->url(QStringLiteral("/services/Soap/u/30.0")); }
    // The login answer names this server instead of this peer itself.
    void setServerUrl(const QUrl &url);
    QList<Call> calls() const;
    QStringList operations() const;
    int connectionCount() const { return m_http->connectionCount(); }
    int handshakeCount() const { return m_http->handshakeCount(); }

private:
    QByteArray answer(const Call &call, int &status) const;

    std::unique_ptr<FakeHttpServer> m_http;
    std::chrono::milliseconds m_delay;
    mutable QMutex m_mutex;
    QString m_user = QStringLiteral("ann@example.com");
    QString m_password = QStringLiteral("s3cretTOKEN");
    bool m_unprefixed = false;
    QUrl m_serverUrl;
    QList<Record> m_records;
    QList<Call> m_calls;
};

} // namespace Qel::Test

#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace Qel::Test {

// A local XING API peer over TLS that checks the OAuth 1.0a signature of every request
// with the consumer secret and the token's secret, and answers in the API's shapes:
// request and access tokens as query strings, users and contacts as JSON ({"contacts":
// {"total": N, "users": [...]}}), error documents with 401; gzip-encoded when asked.
class FakeXingServer
{
public:
    struct Call
    {
        QByteArray path;
        QMap<QString, QString> query;
        QMap<QString, QString> oauth; // the Authorization header's parameters
        bool signatureValid = false;
        bool gzipped = false;
        QByteArray acceptEncoding;
    };

    static constexpr const char *ConsumerKey = "0123456789abcdef0123";
    static constexpr const char *ConsumerSecret = "0123456789abcdef0123456789abcdef01234567";
    static constexpr const char *Pin = "4711";

    FakeXingServer(const QString &certificateFile, const QString &keyFile);
    ~FakeXingServer() { m_http.reset(); }

    void setContacts(const QList<QJsonObject> &users);
    // Generated users "Person <n>" with ids "u<n>".
    void generateContacts(int count);
    void omitTotal();
    // Reports this total and serves full pages up to it, the contacts over and over.
    void claimTotal(qint64 total);
    // The contacts page at this offset comes back empty.
    void emptyPageAt(int offset);
    // The request-token answer lacks its secret.
    void requestTokenWithoutSecret();
    // The access-token answer names both tokens, empty.
    void emptyAccessTokens();
    // Every users/me/contacts request fails with 500 and an HTML page.
    void failContactsWithHtml();
    void setPermalink(const QString &userId, const QString &permalink);

    QUrl baseUrl() const { return m_http->url(QStringLiteral("/")).adjusted(QUrl::RemovePath); }
    QList<Call> calls() const;
    int connectionCount() const { return m_http->connectionCount(); }

private:
    std::unique_ptr<FakeHttpServer> m_http;
    mutable QMutex m_mutex;
    QList<QJsonObject> m_users;
    bool m_omitTotal = false;
    qint64 m_claimedTotal = -1;
    int m_emptyAt = -1;
    bool m_noSecret = false;
    bool m_emptyTokens = false;
    bool m_failContacts = false;
    QMap<QString, QString> m_permalinks;
    QList<Call> m_calls;
};

} // namespace Qel::Test

#pragma once

#include "core/OAuthSigner.h"
#include "integrations/xing/XingError.h"
#include "platform/http/HttpClient.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Qel {

// A client of the XING REST API (v1): the three-legged OAuth 1.0a flow with an
// out-of-band PIN, and signed GETs for user details and the contact list, answered as
// parsed JSON. Requests go to the installation's [xing] apiBaseUrl (its scheme, host and
// port), ask for gzip and give up after the HTTP time-out. Asynchronous handlers run on
// the thread of the `context` object given. One thread at a time.
class Xing
{
public:
    static QString DefaultApiBaseUrl() { return QStringLiteral("https://api.xing.com"); }

    // Why the installation's [xing] apiBaseUrl cannot be used (the API is https only,
    // and every request carries tokens); null when it can. A client made over a refused
    // base sends nothing.
    static QString ApiBaseRefusal();
    // ApiBaseRefusal, written to the system log (and noted as the operation's
    // failure) once per call when there is one.
    static bool ApiBaseUsable();

    using JsonHandler = std::function<void(const std::optional<QVariant> &json, const std::optional<XingError> &error)>;

    Xing(QString appKey, QString appKeySecret);

    QString appKey, appKeySecret, requestToken, requestTokenSecret, accessToken, accessTokenSecret;
    // The signer; tests pin its clock and nonce.
    OAuthSigner signer;

    // Hands `handler` the address of the page where the user grants access (null when
    // the answer held no request token) and a connection error (null when none).
    void startAuth(QObject *context, std::function<void(const QString &url, const QString &error)> handler);
    // Exchanges the request token and the PIN for the access token; `error` is a
    // connection error (null when none). The request token is dropped first.
    void finishAuth(const QString &verifier, QObject *context, std::function<void(const QString &error)> handler);

    void userDetailsAsync(const QString &userId, const QStringList &fields, QObject *context,
                          std::function<void(const std::optional<QVariantMap> &, const std::optional<XingError> &)> handler);
    std::optional<QVariantMap> userDetails(const QString &userId, const QStringList &fields,
                                           std::optional<XingError> *error = nullptr);
    // One page of contacts as the JSON object XING sent: a whole download is matched
    // and cut on the JSON itself, never turned into QVariant trees.
    std::optional<QJsonObject> contacts(quint64 limit, quint64 offset, const QString &orderBy, const QStringList &fields,
                                        std::optional<XingError> *error = nullptr);

    void xingGETRequestAsync(const QString &path, const QVariantMap &parameters, QObject *context, JsonHandler handler);
    std::optional<QVariant> xingGETRequest(const QString &path, const QVariantMap &parameters,
                                           std::optional<XingError> *error = nullptr);

    // Every later request must end by `deadline`; one made after it fails at once.
    void setDeadline(std::chrono::steady_clock::time_point deadline) { m_http->setDeadline(deadline); }
    // The answers of every later request together may not pass `bytes` (decoded).
    void setOperationByteLimit(qint64 bytes) { m_http->setOperationByteLimit(bytes); }
    // The last synchronous request failed because that limit was spent.
    bool operationLimitReached() const { return m_operationLimitReached; }

    // The display name in a user-details answer that holds exactly one user.
    static std::optional<QString> SingleDisplayName(const std::optional<QVariantMap> &details);

    // Every value as text: a list's elements joined by ",", anything else its text form.
    static QVariantMap makeGETParameters(const QVariantMap &parameters);

private:
    HttpRequest signedGet(const QString &path, const QVariantMap &parameters, const QString &token,
                          const QString &tokenSecret) const;
    std::optional<QJsonDocument> readAnswer(const HttpResponse &response, std::optional<XingError> *error, bool async) const;
    std::optional<QJsonDocument> xingGETDocument(const QString &path, const QVariantMap &parameters,
                                                 std::optional<XingError> *error);

    QUrl m_base;
    std::shared_ptr<HttpClient> m_http;
    bool m_operationLimitReached = false;
};

} // namespace Qel

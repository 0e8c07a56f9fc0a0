/*
 * Talks to the XING API with GET requests signed by OAuth. startAuth() fetches a request token and
 * gives the page where the user grants access, finishAuth() trades that token and the user's
 * verifier for the access token, and later requests are signed with it; the tokens live in
 * members, so this order matters. Requests are built by signedGet(), and JSON answers pass through
 * readAnswer(), in a blocking or an asynchronous form. The user and contact calls on top choose
 * path and parameters and accept a JSON object only.
 */
#include "integrations/xing/Xing.h"

#include "core/StringHelpers.h"
#include "platform/FailureReport.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QJsonDocument>

namespace Qel {

namespace {

// Values must already be plain texts, because a list of several entries would come out empty here.
// API parameters therefore pass through makeGETParameters() first; the two authorization steps
// hold single texts and need no conversion.
OAuthSigner::Parameters parametersOf(const QVariantMap &map)
{
    OAuthSigner::Parameters list;
    for (auto it = map.begin(); it != map.end(); ++it)
        list.append({it.key(), it.value().toString()});
    return list;
}

// A user id becomes a segment of the request path: one that could step to another
// resource ("/", "..", "?", "%") is not sent. XING ids are digits, letters and "_".
bool PlainUserId(const QString &userId)
{
    // The bound of 0x80 is needed because isLetterOrNumber() also accepts letters such as é. A
    // comma fails too, so one call names one user. An empty id passes, and the callers turn it
    // into "me".
    for (const QChar c : userId)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'_' && c != u'-')
            return false;
    return true;
}

} // namespace

Xing::Xing(QString key, QString secret)
    : appKey(std::move(key))
    , appKeySecret(std::move(secret))
    , m_http(std::make_shared<HttpClient>())
{
    if (!ApiBaseRefusal().isNull())
        return; // no base: every request fails before it is sent
    const QString base = Services::current()->config.Text(QStringLiteral("xing"), QStringLiteral("apiBaseUrl"));
    const QUrl url(base.isEmpty() ? DefaultApiBaseUrl() : base);
    // Only the scheme, host and port of the setting are used.
    m_base.setScheme(url.scheme());
    m_base.setHost(url.host());
    // Without a port in the address, port() gives -1, which setPort() takes as none set, so the
    // scheme's default applies.
    m_base.setPort(url.port());
}

// A null text means the setting can be used, and callers test for exactly that. An empty setting
// is no refusal, since the constructor then takes the default address.
QString Xing::ApiBaseRefusal()
{
    const QString base = Services::current()->config.Text(QStringLiteral("xing"), QStringLiteral("apiBaseUrl"));
    if (base.isEmpty())
        return {};
    const QUrl url(base);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return QStringLiteral("[xing] apiBaseUrl \"%1\" is not an https address; the XING API is https only").arg(base);
    return {};
}

// Reports a refusal to the log and the failure report. The constructor asks ApiBaseRefusal()
// directly and stays silent, so this is the call that makes the reason visible.
bool Xing::ApiBaseUsable()
{
    const QString refusal = ApiBaseRefusal();
    if (refusal.isNull())
        return true;
    SystemLog::Write(QStringLiteral("Xing: %@"), {refusal});
    FailureReport::Note(refusal);
    return false;
}

std::optional<QString> Xing::SingleDisplayName(const std::optional<QVariantMap> &details)
{
    const QVariantList users = details ? details->value(QStringLiteral("users")).toList() : QVariantList();
    // No user and several users both give nothing. A single user without a display name gives a
    // null text inside the optional, which is not the same as nothing.
    if (users.size() != 1)
        return std::nullopt;
    return users.first().toMap().value(QStringLiteral("display_name")).toString();
}

// Brings values into the form that is signed and sent, so it has to run before signedGet(). The
// fields id and display_name become "id,display_name", and true becomes "1", where toString()
// would give "true".
QVariantMap Xing::makeGETParameters(const QVariantMap &parameters)
{
    QVariantMap texts;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (it.value().typeId() == QMetaType::QVariantList || it.value().typeId() == QMetaType::QStringList)
            texts.insert(it.key(), it.value().toStringList().join(QLatin1Char(',')));
        else if (it.value().typeId() == QMetaType::Bool)
            texts.insert(it.key(), it.value().toBool() ? QStringLiteral("1") : QStringLiteral("0"));
        else
            texts.insert(it.key(), it.value().toString());
    }
    return texts;
}

// The address and the Authorization header both come from the signer and belong together: an OAuth
// signature covers the address and its parameters, so changing either afterwards would invalidate
// it. Token and secret are empty for the very first step, when there is none yet.
HttpRequest Xing::signedGet(const QString &path, const QVariantMap &parameters, const QString &token,
                            const QString &tokenSecret) const
{
    QUrl url = m_base;
    url.setPath(path);
    const OAuthSigner::SignedGet signedRequest =
        signer.signGet(url, parametersOf(parameters), appKey, appKeySecret, token, tokenSecret);
    HttpRequest request;
    request.url = signedRequest.url;
    request.headers = {{QByteArrayLiteral("Authorization"), signedRequest.authorization},
                       {QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip")},
                       {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")}};
    return request;
}

void Xing::startAuth(QObject *context, std::function<void(const QString &, const QString &)> handler)
{
    // In OAuth, "oob" stands for out of band: the user is shown a verifier to pass on by hand to
    // finishAuth(), instead of being sent back to a callback address.
    const HttpRequest request = signedGet(QStringLiteral("/v1/request_token"), {{"oauth_callback", "oob"}}, {}, {});
    // The handler gets the page address on success, the error text when the transport failed, and
    // two null texts when the answer lacks a token. The callback writes to members, so this object
    // must still exist when it runs.
    m_http->getAsync(request.url, request.headers, context, [this, handler](const HttpResponse &response) {
        if (response.transportFailed()) {
            handler({}, response.error);
            return;
        }
        const auto answer = dictionaryFromQuery(QString::fromUtf8(response.body));
        requestToken = answer ? answer->value(QStringLiteral("oauth_token")) : QString();
        requestTokenSecret = answer ? answer->value(QStringLiteral("oauth_token_secret")) : QString();
        if (requestToken.isNull() || requestTokenSecret.isNull()) {
            handler({}, {});
            return;
        }
        QUrl page = m_base;
        page.setPath(QStringLiteral("/v1/authorize"));
        // The token is encoded because it becomes a query value, where a character such as & would
        // end it early.
        page.setQuery(QStringLiteral("oauth_token=") + QString::fromLatin1(OAuthSigner::PercentEncode(requestToken)));
        handler(page.toString(), {});
    });
}

void Xing::finishAuth(const QString &verifier, QObject *context, std::function<void(const QString &)> handler)
{
    // Signed before the request token is cleared below; in the other order the signature would be
    // made with null texts.
    const HttpRequest request =
        signedGet(QStringLiteral("/v1/access_token"), {{"oauth_verifier", verifier}}, requestToken, requestTokenSecret);
    // Every finish needs a new start.
    requestToken = QString();
    requestTokenSecret = QString();
    m_http->getAsync(request.url, request.headers, context, [this, handler](const HttpResponse &response) {
        if (response.transportFailed()) {
            handler(response.error);
            return;
        }
        const auto answer = dictionaryFromQuery(QString::fromUtf8(response.body));
        accessToken = answer ? answer->value(QStringLiteral("oauth_token")) : QString();
        accessTokenSecret = answer ? answer->value(QStringLiteral("oauth_token_secret")) : QString();
        // A null text says only that an answer arrived. Whether it brought a token shows in
        // `accessToken`, which is null if it did not. After a transport failure the former access
        // token is kept.
        handler({});
    });
}

// Turns a response into JSON or nothing. `error` may be null and is written only for a status
// other than 200, so after a transport or parse failure it keeps what the caller put in. `async`
// selects the log text and nothing else.
std::optional<QJsonDocument> Xing::readAnswer(const HttpResponse &response, std::optional<XingError> *error, bool async) const
{
    if (response.operationLimitReached)
        return std::nullopt; // our own cap, not the connection: the caller says so
    if (response.transportFailed()) {
        if (async)
            SystemLog::Write(QStringLiteral("NSURLConnection failed, error: %@"), {response.error});
        else
            SystemLog::Write(QStringLiteral("NSURLConnection failed, error: %@, data: %@"),
                             {response.error, QLatin1String("")}); // an empty body text, not a missing one
        return std::nullopt;
    }
    // Only 200 counts as success; any other status, even 204, is treated as a failure.
    if (response.status != 200) {
        // The body may hold no readable XING error; `error` is then reset to nothing, and the note
        // carries the status alone.
        const std::optional<XingError> answered = XingError::errorWithJSONData(response.body);
        if (error)
            *error = answered;
        FailureReport::Note(HttpClient::StatusReason(response.status, response.url)
                            + (answered ? QStringLiteral(": ") + answered->errorMessage : QString()));
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parse);
    // An empty body with status 200 also ends here, as it is not valid JSON.
    if (parse.error != QJsonParseError::NoError) {
        FailureReport::Note(QStringLiteral("the answer is not JSON: %1").arg(parse.errorString()));
        return std::nullopt;
    }
    return document;
}

void Xing::xingGETRequestAsync(const QString &path, const QVariantMap &parameters, QObject *context, JsonHandler handler)
{
    const HttpRequest request = signedGet(path, makeGETParameters(parameters), accessToken, accessTokenSecret);
    m_http->getAsync(request.url, request.headers, context, [this, handler](const HttpResponse &response) {
        std::optional<XingError> error;
        const std::optional<QJsonDocument> document = readAnswer(response, &error, true);
        // The handler gets a document or an error, not both. Both are missing when the transport
        // failed or the answer was not JSON.
        handler(document ? std::optional<QVariant>(document->toVariant()) : std::nullopt, document ? std::nullopt : error);
    });
}

std::optional<QJsonDocument> Xing::xingGETDocument(const QString &path, const QVariantMap &parameters,
                                                   std::optional<XingError> *error)
{
    const HttpRequest request = signedGet(path, makeGETParameters(parameters), accessToken, accessTokenSecret);
    const HttpResponse response = m_http->send(request);
    // Overwritten by each blocking request, so it tells about the latest one only and has to be
    // looked at before the next. The asynchronous path does not set it.
    m_operationLimitReached = response.operationLimitReached;
    return readAnswer(response, error, false);
}

std::optional<QVariant> Xing::xingGETRequest(const QString &path, const QVariantMap &parameters,
                                             std::optional<XingError> *error)
{
    const std::optional<QJsonDocument> document = xingGETDocument(path, parameters, error);
    return document ? std::optional<QVariant>(document->toVariant()) : std::nullopt;
}

void Xing::userDetailsAsync(const QString &userId, const QStringList &fields, QObject *context,
                            std::function<void(const std::optional<QVariantMap> &, const std::optional<XingError> &)> handler)
{
    if (!PlainUserId(userId)) {
        // A refused id calls the handler at once, before this method returns, so the caller must
        // be ready for it by then.
        handler(std::nullopt, std::nullopt);
        return;
    }
    QVariantMap parameters;
    if (!fields.isEmpty())
        parameters.insert(QStringLiteral("fields"), fields);
    xingGETRequestAsync(QStringLiteral("/v1/users/%1").arg(userId.isEmpty() ? QStringLiteral("me") : userId), parameters,
                        context, [handler](const std::optional<QVariant> &json, const std::optional<XingError> &error) {
                            // Valid JSON of another shape, such as an array, reaches the handler
                            // as two missing values.
                            if (json && json->typeId() == QMetaType::QVariantMap)
                                handler(json->toMap(), std::nullopt);
                            else
                                handler(std::nullopt, error);
                        });
}

std::optional<QVariantMap> Xing::userDetails(const QString &userId, const QStringList &fields,
                                             std::optional<XingError> *error)
{
    // Returns without touching `error`, so nothing in it tells a refused id from a failed
    // connection.
    if (!PlainUserId(userId))
        return std::nullopt;
    QVariantMap parameters;
    if (!fields.isEmpty())
        parameters.insert(QStringLiteral("fields"), fields);
    const auto json =
        xingGETRequest(QStringLiteral("/v1/users/%1").arg(userId.isEmpty() ? QStringLiteral("me") : userId), parameters, error);
    // A JSON object arrives from toVariant() as a QVariantMap, so this check lets objects through
    // and turns arrays away.
    if (!json || json->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return json->toMap();
}

std::optional<QJsonObject> Xing::contacts(quint64 limit, quint64 offset, const QString &orderBy, const QStringList &fields,
                                          std::optional<XingError> *error)
{
    // Limit and offset are sent even when zero, while an empty order or field list is left out. A
    // limit of 100 with offset 200 asks for the third page of 100.
    QVariantMap parameters{{QStringLiteral("limit"), QString::number(limit)}, {QStringLiteral("offset"), QString::number(offset)}};
    if (!orderBy.isEmpty())
        parameters.insert(QStringLiteral("order_by"), orderBy);
    if (!fields.isEmpty())
        parameters.insert(QStringLiteral("user_fields"), fields);
    // Takes the document rather than the variant of xingGETRequest(), so the caller gets the JSON
    // object itself.
    const std::optional<QJsonDocument> document = xingGETDocument(QStringLiteral("/v1/users/me/contacts"), parameters, error);
    if (!document || !document->isObject())
        return std::nullopt;
    return document->object();
}

} // namespace Qel

/*
 * Checks the OAuth signature of a request, routes it by path to a token, contacts or user answer,
 * and records it, all in the handler set by the constructor. A client first gets token RT, trades
 * it with the PIN for AT, and needs AT for the remaining paths. A token's secret follows from its
 * name, so no session is stored. The setters change the data and switches that the handler reads,
 * under the same m_mutex.
 */
#include "FakeXingServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>

#include <zlib.h>

namespace Qel::Test {

namespace {

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 is the largest window size; adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so the single Z_FINISH call has
    // room for all output. The array is cut to the real length afterwards.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QMap<QString, QString> oauthParameters(const QByteArray &header)
{
    QMap<QString, QString> parameters;
    // A missing header or another scheme gives an empty map. The consumer key is then absent and
    // the request fails the signature check.
    if (!header.startsWith("OAuth "))
        return parameters;
    // Splitting at bare commas works because a comma inside a value arrives percent-encoded, as
    // %2C.
    for (const QByteArray &part : header.mid(6).split(',')) {
        const QByteArray item = part.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray value = item.mid(eq + 1);
        if (value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // Decoded only after splitting and unquoting: oauth_token="AT" is stored as oauth_token
        // with the value AT.
        parameters.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(item.left(eq))),
                          QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return parameters;
}

// The peer's own reading of RFC 5849, kept apart from the client's signer.
QByteArray encode(const QString &text)
{
    // Letters, digits and these four marks stay as they are. Other bytes become %XX, so a space is
    // %20 and not a plus sign.
    return text.toUtf8().toPercentEncoding("-._~");
}

QByteArray expectedSignature(const QString &baseUrl, const QMap<QString, QString> &parameters, const QString &tokenSecret)
{
    QList<QPair<QByteArray, QByteArray>> pairs;
    // Names and values are encoded before the sort, since the order is defined on the encoded
    // bytes.
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        pairs.append({encode(it.key()), encode(it.value())});
    std::sort(pairs.begin(), pairs.end());
    QByteArray normalised;
    for (const auto &[name, value] : pairs)
        normalised += (normalised.isEmpty() ? "" : "&") + name + "=" + value;
    // The joined parameters are encoded a second time: "a=1&b=2" becomes "a%3D1%26b%3D2", and a
    // space, already %20, becomes %2520. The method is fixed, so only requests signed as GET
    // verify.
    const QByteArray base = "GET&" + encode(baseUrl) + "&" + encode(QString::fromLatin1(normalised));
    // The "&" stays even when the token secret is empty, as it is for the request-token call.
    const QByteArray key = encode(QLatin1String(FakeXingServer::ConsumerSecret)) + "&" + encode(tokenSecret);
    return QMessageAuthenticationCode::hash(base, key, QCryptographicHash::Sha1).toBase64();
}

QByteArray errorDocument(const char *name, const char *message)
{
    return QJsonDocument(QJsonObject{{"error_name", name}, {"message", message}}).toJson(QJsonDocument::Compact);
}

} // namespace

FakeXingServer::FakeXingServer(const QString &certificateFile, const QString &keyFile)
    : m_http(std::make_unique<FakeHttpServer>(certificateFile, keyFile))
{
    // The port by value: a request still arriving while the server stops must not reach
    // m_http, which is null by then.
    m_http->setHandler([this, port = m_http->port()](const httplib::Request &req, httplib::Response &res) {
        Call call;
        call.path = QByteArray::fromStdString(req.path);
        for (const auto &[name, value] : req.params)
            call.query.insert(QString::fromStdString(name), QString::fromStdString(value));
        call.oauth = oauthParameters(QByteArray::fromStdString(req.get_header_value("Authorization")));
        call.acceptEncoding = QByteArray::fromStdString(req.get_header_value("Accept-Encoding"));

        // The signature, recomputed from what arrived.
        const QString token = call.oauth.value("oauth_token");
        // A request without a token, or with an unknown one, is checked against an empty token
        // secret.
        const QString tokenSecret = token == QLatin1String("RT") ? QStringLiteral("RTS")
            : token == QLatin1String("AT")                        ? QStringLiteral("ATS")
                                                                  : QString();
        // Query and header parameters are signed together. The signature itself is left out, since
        // it cannot be part of its own input.
        QMap<QString, QString> signedParameters = call.query;
        for (auto it = call.oauth.begin(); it != call.oauth.end(); ++it)
            if (it.key() != QLatin1String("oauth_signature"))
                signedParameters.insert(it.key(), it.value());
        // The client must have signed this very address: one that called the server as "localhost"
        // would not match. The query is not part of it, as its parameters are passed separately.
        const QByteArray expected = expectedSignature(
            QStringLiteral("https://127.0.0.1:%1").arg(port) + QString::fromUtf8(call.path), signedParameters,
            tokenSecret);
        call.signatureValid = call.oauth.value("oauth_consumer_key") == QLatin1String(ConsumerKey)
            && call.oauth.value("oauth_signature").toLatin1() == expected;

        int status = 200;
        QByteArray body;
        QByteArray type = "application/json; charset=utf-8";
        // Held to the end of the handler, over the reading of the switches and the append to
        // m_calls. The signature work above needs only the request and constants.
        QMutexLocker lock(&m_mutex);
        // Comes before the routing, so a bad signature gets 401 on whatever path it was sent to.
        if (!call.signatureValid) {
            status = 401;
            body = errorDocument("INVALID_OAUTH_SIGNATURE", "Invalid OAuth signature");
        } else if (call.path == "/v1/request_token") {
            type = "text/plain";
            body = m_noSecret ? "oauth_token=RT&oauth_callback_confirmed=true"
                              : "oauth_token=RT&oauth_token_secret=RTS&oauth_callback_confirmed=true";
        } else if (call.path == "/v1/access_token") {
            type = "text/plain";
            // This switch wins over the verifier check, so even a wrong PIN gets the empty tokens.
            if (m_emptyTokens) {
                body = "oauth_token=&oauth_token_secret=";
            } else if (token == QLatin1String("RT") && call.query.value("oauth_verifier") == QLatin1String(Pin)) {
                body = "oauth_token=AT&oauth_token_secret=ATS&user_id=1_abc";
            } else {
                status = 401;
                body = errorDocument("INVALID_OAUTH_VERIFIER", "The verifier is not valid");
            }
        } else if (token != QLatin1String("AT")) {
            // The two token paths are handled above because they are called without AT. An unknown
            // path also ends here unless it carries AT.
            status = 401;
            body = errorDocument("INVALID_OAUTH_TOKEN", "Invalid OAuth token");
        } else if (call.path == "/v1/users/me/contacts") {
            if (m_failContacts) {
                status = 500;
                type = "text/html";
                body = "<html><body><h1>Internal Server Error</h1></body></html>";
            } else {
                // A missing or unreadable number becomes 0, and a limit of 0 gives an empty page.
                const int offset = call.query.value("offset").toInt();
                const int limit = call.query.value("limit").toInt();
                QJsonArray users;
                const qint64 total = m_claimedTotal >= 0 ? m_claimedTotal : m_users.size();
                // With 3 contacts, a claimed total of 250, offset 200 and limit 100, i runs from
                // 200 to 249: 50 users, starting with m_users[2]. The isEmpty test keeps the
                // modulo from dividing by zero.
                for (qint64 i = offset; i < std::min<qint64>(total, offset + limit) && offset != m_emptyAt && !m_users.isEmpty(); ++i)
                    users.append(m_users[i % m_users.size()]);
                QJsonObject contacts{{"users", users}};
                if (!m_omitTotal)
                    contacts.insert("total", total);
                body = QJsonDocument(QJsonObject{{"contacts", contacts}}).toJson(QJsonDocument::Compact);
            }
        } else if (call.path == "/v1/users/me") {
            // This path has to be matched before the general one below, which would take "me" for
            // a user id.
            body = R"({"users":[{"id":"1_abc","display_name":"Ann Lee"}]})";
        } else if (call.path.startsWith("/v1/users/")) {
            // The prefix is ten characters long, so "/v1/users/1_abc" leaves "1_abc". An id
            // without a permalink gets an empty list and status 200.
            const QString id = QString::fromUtf8(call.path.mid(10));
            QJsonArray users;
            if (m_permalinks.contains(id))
                users.append(QJsonObject{{"id", id}, {"permalink", m_permalinks.value(id)}});
            body = QJsonDocument(QJsonObject{{"users", users}}).toJson(QJsonDocument::Compact);
        } else {
            status = 404;
            body = errorDocument("NOT_FOUND", "Unknown path");
        }
        // Applies to error answers as well. The body and its Content-Encoding header must change
        // together, or the client could not read the answer.
        if (call.acceptEncoding.contains("gzip")) {
            body = gzip(body);
            res.set_header("Content-Encoding", "gzip");
            call.gzipped = true;
        }
        // Appended once its flags are final and before the answer leaves, so a client that has its
        // answer finds the call in calls().
        m_calls.append(call);
        res.status = status;
        res.set_content(body.toStdString(), type.constData());
    });
}

void FakeXingServer::setContacts(const QList<QJsonObject> &users)
{
    QMutexLocker lock(&m_mutex);
    m_users = users;
}

void FakeXingServer::generateContacts(int count)
{
    QList<QJsonObject> users;
    for (int i = 0; i < count; ++i)
        users.append(QJsonObject{{"id", QStringLiteral("u%1").arg(i)}, {"display_name", QStringLiteral("Person %1").arg(i)},
                                 {"business_address", QJsonValue::Null}});
    // setContacts takes the lock itself; holding it here too would deadlock.
    setContacts(users);
}

void FakeXingServer::claimTotal(qint64 total)
{
    QMutexLocker lock(&m_mutex);
    // A negative total ends the claim, and the real number of contacts is reported again.
    m_claimedTotal = total;
}

void FakeXingServer::omitTotal()
{
    QMutexLocker lock(&m_mutex);
    m_omitTotal = true;
}

void FakeXingServer::emptyPageAt(int offset)
{
    QMutexLocker lock(&m_mutex);
    // Compared with the requested offset exactly: 100 empties the page that starts at 100, not one
    // that merely contains it.
    m_emptyAt = offset;
}

void FakeXingServer::emptyAccessTokens()
{
    QMutexLocker lock(&m_mutex);
    m_emptyTokens = true;
}

void FakeXingServer::requestTokenWithoutSecret()
{
    QMutexLocker lock(&m_mutex);
    m_noSecret = true;
}

void FakeXingServer::failContactsWithHtml()
{
    QMutexLocker lock(&m_mutex);
    m_failContacts = true;
}

void FakeXingServer::setPermalink(const QString &userId, const QString &permalink)
{
    QMutexLocker lock(&m_mutex);
    m_permalinks.insert(userId, permalink);
}

QList<FakeXingServer::Call> FakeXingServer::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

} // namespace Qel::Test

/*
 * Builds the address and Authorization header of a GET signed with OAuth 1.0a. signGet collects
 * the oauth_ parameters, BaseString turns them and the query into the text to sign, and Signature
 * hashes that text. PercentEncode serves both the signed text and what is sent, so the two cannot
 * differ in encoding. The clock and the nonce source are each called once per signed request.
 */
#include "core/OAuthSigner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QUuid>

#include <algorithm>

namespace Qel {

OAuthSigner::OAuthSigner()
    : clock([] { return QDateTime::currentSecsSinceEpoch(); })
    , nonce([] { return QUuid::createUuid().toString(QUuid::WithoutBraces); })
{
}

QByteArray OAuthSigner::PercentEncode(const QString &text)
{
    // A space becomes %20, never "+", and "ü" becomes its two UTF-8 bytes, %C3%BC.
    return text.toUtf8().toPercentEncoding(QByteArrayLiteral("-._~"));
}

QByteArray OAuthSigner::BaseString(const QByteArray &method, const QUrl &url, const Parameters &parameters)
{
    const QString scheme = url.scheme().toLower();
    QString base = scheme + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    // QUrl reports -1 when the address names no port. With https, 443 is dropped and 8443 is kept
    // as ":8443".
    if (port != -1 && !((scheme == QLatin1String("http") && port == 80) || (scheme == QLatin1String("https") && port == 443)))
        base += QLatin1Char(':') + QString::number(port);
    base += url.path(QUrl::FullyDecoded).isEmpty() ? QStringLiteral("/") : url.path(QUrl::FullyDecoded);

    // 3.4.1.3.2: encode names and values, sort by name then value, join.
    QList<QPair<QByteArray, QByteArray>> encoded;
    for (const auto &[name, value] : parameters)
        encoded.append({PercentEncode(name), PercentEncode(value)});
    // Sorting has to follow encoding, as the order is that of the encoded bytes: "é" starts with
    // "%" once encoded and so comes before "a", though its raw character comes after.
    std::sort(encoded.begin(), encoded.end());
    QByteArray normalised;
    for (const auto &[name, value] : encoded) {
        if (!normalised.isEmpty())
            normalised += '&';
        normalised += name + '=' + value;
    }
    // The parameters are encoded a second time here: a value "a b" is "a%20b" in the list and
    // "a%2520b" in the result, and their own "=" and "&" become %3D and %26.
    return method.toUpper() + '&' + PercentEncode(base) + '&' + PercentEncode(QString::fromLatin1(normalised));
}

QByteArray OAuthSigner::Signature(const QByteArray &baseString, const QString &consumerSecret, const QString &tokenSecret)
{
    // The "&" stays even when there is no token secret, so the key is then "consumerSecret&".
    const QByteArray key = PercentEncode(consumerSecret) + '&' + PercentEncode(tokenSecret);
    return QMessageAuthenticationCode::hash(baseString, key, QCryptographicHash::Sha1).toBase64();
}

OAuthSigner::SignedGet OAuthSigner::signGet(const QUrl &url, const Parameters &query, const QString &consumerKey,
                                            const QString &consumerSecret, const QString &token,
                                            const QString &tokenSecret) const
{
    Parameters oauth{{QStringLiteral("oauth_consumer_key"), consumerKey},
                     {QStringLiteral("oauth_nonce"), nonce()},
                     {QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1")},
                     {QStringLiteral("oauth_timestamp"), QString::number(clock())},
                     {QStringLiteral("oauth_version"), QStringLiteral("1.0")}};
    // Only a null token is left out; an empty one that is not null is still signed and sent.
    if (!token.isNull())
        oauth.append({QStringLiteral("oauth_token"), token});
    QUrl target = url;
    target.setQuery(QString());
    target.setFragment(QString());
    // Signed before oauth_signature joins the list, since a signature cannot cover itself. A query
    // already in `url` is dropped above, so only `query` is signed and sent.
    const QByteArray signature = Signature(BaseString("GET", target, oauth + query), consumerSecret, tokenSecret);
    oauth.append({QStringLiteral("oauth_signature"), QString::fromLatin1(signature)});

    QByteArray header = "OAuth ";
    for (qsizetype i = 0; i < oauth.size(); ++i) {
        if (i)
            header += ", ";
        header += PercentEncode(oauth[i].first) + "=\"" + PercentEncode(oauth[i].second) + '"';
    }
    QByteArray encodedQuery;
    for (const auto &[name, value] : query) {
        if (!encodedQuery.isEmpty())
            encodedQuery += '&';
        encodedQuery += PercentEncode(name) + '=' + PercentEncode(value);
    }
    // The text is already encoded, and StrictMode takes it without repairs. Skipping an empty
    // query keeps a bare "?" off the address.
    if (!encodedQuery.isEmpty())
        target.setQuery(QString::fromLatin1(encodedQuery), QUrl::StrictMode);
    return {target, header};
}

} // namespace Qel

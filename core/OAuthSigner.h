#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

namespace Qel {

// OAuth 1.0a request signing with HMAC-SHA1 (RFC 5849). The clock and the nonce source
// are injectable, so that a signature can be pinned in a test.
class OAuthSigner
{
public:
    using Parameters = QList<QPair<QString, QString>>;

    // Unix seconds, and a fresh nonce (a new UUID's text by default).
    std::function<std::int64_t()> clock;
    std::function<QString()> nonce;

    OAuthSigner();

    // RFC 5849 3.6: every byte of the UTF-8 text but ALPHA, DIGIT, "-", ".", "_" and "~"
    // as %XX with upper-case hex digits.
    static QByteArray PercentEncode(const QString &text);
    // RFC 5849 3.4.1: METHOD&base-URI&normalised-parameters; the base URI keeps the port
    // only when it is not the scheme's default, and loses query and fragment.
    static QByteArray BaseString(const QByteArray &method, const QUrl &url, const Parameters &parameters);
    // Base64 of HMAC-SHA1 over `baseString` with "consumerSecret&tokenSecret".
    static QByteArray Signature(const QByteArray &baseString, const QString &consumerSecret, const QString &tokenSecret);

    struct SignedGet
    {
        QUrl url;                    // with the query
        QByteArray authorization;    // the Authorization header's value
    };
    // A GET of `url` (scheme, host, port and path) with `query`, signed with the
    // consumer's and (when not null) the token's credentials; oauth_version "1.0".
    SignedGet signGet(const QUrl &url, const Parameters &query, const QString &consumerKey,
                      const QString &consumerSecret, const QString &token, const QString &tokenSecret) const;
};

} // namespace Qel

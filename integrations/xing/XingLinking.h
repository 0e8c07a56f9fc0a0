#pragma once

#include <QString>
#include <QtPlugin>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace Qel {

// Linking an instance to a XING account, as the XING module offers it to its settings
// view and to a host's link command. Both reach it through the module loader
// (qobject_cast of the module object), so neither links the module. Handlers run on
// the thread of the `context` given; one thread at a time.
class XingLinking
{
public:
    // One linking: the request token, the user's PIN, then the access token.
    class Session
    {
    public:
        virtual ~Session() = default;
        // The address of the page where the user grants access (null when XING sent no
        // request token) and a connection error (null when none).
        virtual void startAuth(QObject *context, std::function<void(const QString &url, const QString &error)> handler) = 0;
        // Exchanges the request token and the PIN for the access token; `error` is a
        // connection error (null when none).
        virtual void finishAuth(const QString &pin, QObject *context, std::function<void(const QString &error)> handler) = 0;
        // The access token and its secret; empty while there are none.
        virtual QString accessToken() const = 0;
        virtual QString accessTokenSecret() const = 0;
        // The linked account's display name; nothing, with XING's error name and message
        // (empty when it sent none), when it was not read.
        virtual void displayName(QObject *context,
                                 std::function<void(const std::optional<QString> &name, const QString &errorName,
                                                    const QString &errorMessage)>
                                     handler) = 0;
    };

    virtual ~XingLinking() = default;
    // Why no linking can start here (no application key, a refused API base); null
    // when one can.
    virtual QString LinkRefusal() const = 0;
    // A session holding the instance's stored tokens (empty for none).
    virtual std::unique_ptr<Session> NewSession(const QString &token, const QString &tokenSecret) const = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::XingLinking, "org.qelintegration.XingLinking/1")

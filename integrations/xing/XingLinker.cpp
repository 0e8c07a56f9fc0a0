/*
 * Adapts the Xing client to the session interface the settings view works with. NewSession()
 * builds a session that owns its own client, loaded with the application key and the tokens passed
 * in, so two sessions share no state. The session forwards both authorisation steps to that
 * client, and the token getters read the client's current values.
 */
#include "integrations/xing/XingLinker.h"

#include "integrations/xing/Xing.h"
#include "integrations/xing/XingAppKey.h"

namespace Qel {

namespace {

class XingSession : public XingLinking::Session
{
public:
    XingSession(const QString &token, const QString &tokenSecret)
        : m_xing(XingAppKey::appKey(), XingAppKey::appSecret())
    {
        // Stored tokens go straight into the client, so accessToken() returns them before any
        // authorisation has run.
        m_xing.accessToken = token;
        m_xing.accessTokenSecret = tokenSecret;
    }

    void startAuth(QObject *context, std::function<void(const QString &, const QString &)> handler) override
    {
        m_xing.startAuth(context, std::move(handler));
    }

    void finishAuth(const QString &pin, QObject *context, std::function<void(const QString &)> handler) override
    {
        m_xing.finishAuth(pin, context, std::move(handler));
    }

    QString accessToken() const override { return m_xing.accessToken; }
    QString accessTokenSecret() const override { return m_xing.accessTokenSecret; }

    void displayName(QObject *context,
                     std::function<void(const std::optional<QString> &, const QString &, const QString &)> handler) override
    {
        m_xing.userDetailsAsync(QString(), {QStringLiteral("display_name")}, context,
                                [handler = std::move(handler)](const std::optional<QVariantMap> &details,
                                                               const std::optional<XingError> &error) {
                                    // Success depends on a name being found, not on the error
                                    // being absent: a reply with no usable name and no error gives
                                    // nullopt with two null strings.
                                    if (const auto name = Xing::SingleDisplayName(details))
                                        handler(name, QString(), QString());
                                    else
                                        handler(std::nullopt, error ? error->errorName : QString(),
                                                error ? error->errorMessage : QString());
                                });
    }

private:
    Xing m_xing;
};

} // namespace

QString XingLinker::LinkRefusal() const
{
    // The key is checked first, so a missing key is the reason reported even when the API base is
    // refused too.
    if (!XingAppKey::Configured())
        return QStringLiteral("no XING application key is configured ([xing] consumerKey and consumerSecret)");
    return Xing::ApiBaseRefusal();
}

std::unique_ptr<XingLinking::Session> XingLinker::NewSession(const QString &token, const QString &tokenSecret) const
{
    return std::make_unique<XingSession>(token, tokenSecret);
}

} // namespace Qel

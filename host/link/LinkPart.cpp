/*
 * Runs the `link` command: it finds the instance named on the command line, takes the user through
 * a sign-in with a PIN and stores the resulting token pair under that instance's GUID. The Xing
 * module answers through callbacks, and a local event loop around each call turns them into plain
 * steps, so the results are there when the next step reads them. One session object serves the
 * whole exchange, and nothing is written before it holds both token and secret.
 */
#include "host/CommandSupport.h"
#include "host/HostPart.h"
#include "host/ContactOutput.h"
#include "host/Profile.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "integrations/xing/XingIntegration.h"
#include "integrations/xing/XingLinking.h"
#include "platform/ModuleLoader.h"
#include "platform/Services.h"
#include "platform/Terminal.h"

#include <QEventLoop>
#include <QObject>
#include <QTextStream>
#include <QUrl>

namespace Qel::Host {

namespace Linking {

int link(Parsed &p)
{
    // Read only when no entry comes back; it is then the command's exit status.
    int status = Success;
    const auto entry = instanceArgument(p, "link", status);
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    if (entry->value(Keys::QelIntegrationName).toString() != QLatin1String("Xing"))
        return usage(QStringLiteral("link is for Xing instances; %1 is a %2 instance")
                         .arg(guid, entry->value(Keys::QelIntegrationName).toString()));
    auto *linking = qobject_cast<XingLinking *>(ModuleLoader::Shared().moduleOfType(QStringLiteral("Xing")));
    if (!linking)
        return failure(QStringLiteral("the Xing module is not installed here, or did not load"));
    // The test is for null, so even an empty refusal that is not null stops the command here.
    if (const QString refusal = linking->LinkRefusal(); !refusal.isNull())
        return failure(refusal);

    // Declared before the session and therefore destroyed after it; all three asynchronous calls
    // get it as their context.
    QObject context;
    const std::unique_ptr<XingLinking::Session> xing = linking->NewSession(QString(), QString());
    QString address;
    QString error;
    {
        QEventLoop loop;
        // The lambda writes to locals by reference, which holds because link() does not go on
        // until the loop ends. quit() has an effect only on a running loop, so the callback has to
        // come after exec() has begun.
        xing->startAuth(&context, [&](const QString &url, const QString &why) {
            address = url;
            error = why;
            loop.quit();
        });
        loop.exec();
    }
    if (address.isNull())
        return failure(error.isNull() ? QStringLiteral("XING gave no request token") : QStringLiteral("XING: %1").arg(error));
    out(QStringLiteral("qel: grant access at %1\n").arg(address));
    Services::current()->openUrl(QUrl(address)); // a terminal user may open it by hand as well
    err(QStringLiteral("PIN: "));
    // A closed standard input gives a null string, which the test for an empty PIN catches as
    // well.
    const QString pin = QTextStream(stdin).readLine().trimmed();
    if (pin.isEmpty())
        return failure(QStringLiteral("no PIN on standard input"));
    {
        QEventLoop loop;
        // `error` is used again here: the callback overwrites what the first step left, and null
        // means success.
        xing->finishAuth(pin, &context, [&](const QString &why) {
            error = why;
            loop.quit();
        });
        loop.exec();
    }
    if (!error.isNull())
        return failure(QStringLiteral("XING: %1").arg(error));
    // No reported error is not enough: with either half missing, the instance's stored tokens stay
    // as they were.
    if (xing->accessToken().isEmpty() || xing->accessTokenSecret().isEmpty())
        return failure(QStringLiteral("XING did not accept the PIN; nothing was stored"));
    if (IntegrationSettings(*Services::current())
            .Merge(guid, {{Keys::QelIntegrationToken, xing->accessToken()},
                          {Keys::QelIntegrationSecret, xing->accessTokenSecret()}})
        != IntegrationSettings::WriteStatus::Saved)
        return failure(QStringLiteral("the tokens could not be stored (see the log lines above)"));
    // The link is already stored at this point. The name only serves the closing message, so
    // failing to get one prints "Unknown" and the command still succeeds.
    std::optional<QString> name;
    {
        QEventLoop loop;
        xing->displayName(&context, [&](const std::optional<QString> &displayName, const QString &, const QString &) {
            name = displayName;
            loop.quit();
        });
        loop.exec();
    }
    out(QStringLiteral("qel: linked to %1\n").arg(name ? TerminalSafe(*name) : QStringLiteral("Unknown")));
    return Success;
}

} // namespace Linking

// Linking a Xing instance to an account, with the Xing module's linking (through the
// loader: the part links no module).
class LinkPart : public QObject, public HostPart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.HostPart/1" FILE "link_part.json")
    Q_INTERFACES(Qel::Host::HostPart)

public:
    int RunCommand(const QString &command, Parsed &p) override
    {
        if (command == QLatin1String("link"))
            return Linking::link(p);
        return usage(QStringLiteral("the link part has no command %1").arg(command));
    }
};

} // namespace Qel::Host

#include "LinkPart.moc"

#include "host/Commands.h"
#include "host/CommandSupport.h"

#include "host/ContactOutput.h"
#include "host/Profile.h"

#include "core/IntegrationSettings.h"
#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "core/Values.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "platform/Terminal.h"
#include "platform/UrlOpener.h"

#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cstdio>
namespace Qel::Host {

void out(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout); // keeps its order with the progress lines on standard error
}

void err(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
}

int usage(const QString &message)
{
    err(QStringLiteral("qel: %1 (see qel --help)\n").arg(message));
    return UsageError;
}

int failure(const QString &message)
{
    err(QStringLiteral("qel: %1\n").arg(message));
    return Failure;
}

void parse(Parsed &p, const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    p.parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    p.parser.addOption({QStringLiteral("profile"),
                        QStringLiteral("keep everything under DIR (secrets stay in the session's keyring)"),
                        QStringLiteral("DIR")});
    p.parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("help for the command")});
    p.parser.addOption({QStringLiteral("quiet"), QStringLiteral("do not show the library's log lines")});
    p.parser.addOptions(options);
    // The program name slot QCommandLineParser expects.
    if (!p.parser.parse(QStringList{QStringLiteral("qel")} + arguments)) {
        p.error = p.parser.errorText();
        // "-1234" reads as options; "--" ends them.
        if (p.parser.unknownOptionNames().size() > 0)
            p.error += QStringLiteral(" (a NUMBER or TERM that starts with \"-\" goes after \"--\": qel lookup -- -1234)");
        return;
    }
    p.help = p.parser.isSet(QStringLiteral("help"));
    p.positional = p.parser.positionalArguments();
}

QVariant typedValue(const QString &text)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (whole.match(text).hasMatch()) {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        if (ok)
            return n;
    }
    return text;
}

QString instanceName(const QString &guid, const QString &typeName)
{
    const auto stored = IntegrationSettings(*Services::current()).Read(guid, false);
    const QString name = stored ? stored->value(Keys::QelIntegrationName).toString() : QString();
    return name.isEmpty() ? typeName : name;
}

std::optional<QVariantMap> instanceArgument(const Parsed &p, const char *command, int &status)
{
    if (p.positional.size() != 1) {
        status = usage(QStringLiteral("%1 needs exactly one GUID").arg(QLatin1String(command)));
        return std::nullopt;
    }
    const auto entry = FindInstanceEntry(p.positional.first());
    if (!entry)
        status = usage(QStringLiteral("no instance %1 (qel instances lists them)").arg(p.positional.first()));
    return entry;
}

QelIntegrationsHandler *handler()
{
    return QelIntegrationsHandler::SharedIntegrationsHandler();
}

// ---- commands ----


QString canonicalTypeName(const QString &typed)
{
    for (const QString &name : handler()->GetIntegrationNames()) {
        if (name.compare(typed, Qt::CaseInsensitive) == 0)
            return name;
    }
    return typed;
}

std::optional<IntegrationTypeRecord> recordOfType(const QString &typeName)
{
    for (const QelIntegrationsHandler::IntegrationType &type : handler()->GetIntegrationTypes()) {
        if (type.record.name == typeName)
            return type.record;
    }
    return std::nullopt;
}

QList<QCommandLineOption> optionsFor(const QString &command)
{
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("one JSON object per line per contact"));
    const QCommandLineOption nameOnly(QStringLiteral("name-only"), QStringLiteral("only the best display name"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("give up after S seconds (10)"),
                                     QStringLiteral("S"));
    if (command == QLatin1String("types"))
        return {{QStringLiteral("host-version"), QStringLiteral("only types this host version can use"), QStringLiteral("V")},
                {QStringLiteral("keys"), QStringLiteral("the settings keys of TYPE"), QStringLiteral("TYPE")}};
    if (command == QLatin1String("add"))
        return {{QStringLiteral("name"), QStringLiteral("the instance's name"), QStringLiteral("NAME")}};
    if (command == QLatin1String("set"))
        return {{QStringLiteral("secret"), QStringLiteral("read KEY's secret from standard input"), QStringLiteral("KEY")}};
    const QCommandLineOption first(QStringLiteral("first"),
                                   QStringLiteral("print the first contacts found and exit without waiting for the rest"));
    if (command == QLatin1String("lookup"))
        return {json, nameOnly, timeout, first};
    if (command == QLatin1String("search"))
        return {json, nameOnly, timeout, first,
                {QStringLiteral("source"), QStringLiteral("all, or one instance GUID"), QStringLiteral("SOURCE")}};
    if (command == QLatin1String("pop"))
        return {timeout, {QStringLiteral("index"), QStringLiteral("the contact to open, from 1 (may be left out when there is one)"),
                          QStringLiteral("N")}};
    if (command == QLatin1String("serve"))
        return {{QStringLiteral("baresip"), QStringLiteral("follow baresip's ctrl_tcp socket at HOST:PORT"),
                 QStringLiteral("HOST:PORT")},
                {QStringLiteral("no-notify"), QStringLiteral("raise no desktop notifications")}};
    if (command == QLatin1String("presence"))
        return {{QStringLiteral("state"),
                 QStringLiteral("availability state, the softphone's own number: 1 available and 2 busy for Lync, "
                                "0 and others leave Lync's default"),
                 QStringLiteral("N")},
                {QStringLiteral("device"),
                 QStringLiteral("device state: 1 away (the lamp yellow), 3 in a call (red), 5 or 6 idle (green, blue "
                                "with --forwarding or --dnd), 7 ringing (red flash), others dark"),
                 QStringLiteral("N")},
                {QStringLiteral("forwarding"), QStringLiteral("calls are forwarded")},
                {QStringLiteral("dnd"), QStringLiteral("do not disturb")},
                {QStringLiteral("message"), QStringLiteral("a message is waiting")},
                {QStringLiteral("text"), QStringLiteral("the status text"), QStringLiteral("TEXT")},
                {QStringLiteral("hold"), QStringLiteral("stay running for S seconds (the lamp's keep-alive goes on)"),
                 QStringLiteral("S")}};
    return {};
}

} // namespace Qel::Host

/*
 * Shared helpers of the commands: they write to the two standard streams, parse a command's
 * arguments, turn typed text into setting values, and find instances and types. usage and failure
 * return the exit status, so a caller can report and return in one statement. Instance names are
 * read through the current Services, which must be set beforehand, while type queries go through
 * the shared handler. parse fills a Parsed in place, and its error has to be checked before its
 * other fields are used.
 */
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
        // help and positional keep their defaults here, so an unknown option is reported even when
        // --help stands beside it.
        return;
    }
    p.help = p.parser.isSet(QStringLiteral("help"));
    p.positional = p.parser.positionalArguments();
}

QVariant typedValue(const QString &text)
{
    // The comparison is case-sensitive: "True" falls through and stays text.
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (whole.match(text).hasMatch()) {
        // The pattern does not bound the length. "007" becomes 7 and "+49" becomes 49, but
        // 99999999999999999999 overflows qlonglong, ok stays false and the digits are kept as
        // text.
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
    // No stored settings, no name and an empty name all end in the type's name.
    const QString name = stored ? stored->value(Keys::QelIntegrationName).toString() : QString();
    return name.isEmpty() ? typeName : name;
}

std::optional<QVariantMap> instanceArgument(const Parsed &p, const char *command, int &status)
{
    // status is written only on failure, so the caller gives it a value beforehand.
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
    // An unknown name comes back as typed, and recordOfType, which compares exactly, then finds
    // nothing for it.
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

} // namespace Qel::Host

#pragma once

// What the command families of `qel` share: output, exit statuses, the parsed command
// line, the handler, and the commands themselves (the command table in Commands.cpp
// names them).

#include "host/Commands.h"

#include "core/QelIntegration.h"
#include "core/QelIntegrationsHandler.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace Qel::Host {

void out(const QString &text);
void err(const QString &text);
// Write the message and return UsageError or Failure.
int usage(const QString &message);
int failure(const QString &message);

// A command line as its command's parser read it.
struct Parsed
{
    QCommandLineParser parser;
    QStringList positional;
    bool help = false;
    QString error;
    // --source as the GUID it names ("all" and absent stay null).
    QString resolvedSource;
};

// Parses a command's own options; --profile, --quiet and --help are everywhere.
void parse(Parsed &p, const QStringList &arguments, const QList<QCommandLineOption> &options);
QList<QCommandLineOption> optionsFor(const QString &command);

// "true"/"false" as booleans, whole numbers as numbers, anything else as text.
QVariant typedValue(const QString &text);
// The instance's own name, else its type's.
QString instanceName(const QString &guid, const QString &typeName);
// The one GUID argument of `command` and its entry in the instance list; on a
// missing or unknown GUID, `status` is set and nothing is returned.
std::optional<QVariantMap> instanceArgument(const Parsed &p, const char *command, int &status);
QelIntegrationsHandler *handler();
// The registered type's own spelling of a name typed in any case; `typed` when none.
QString canonicalTypeName(const QString &typed);
// The record of the registered type named `typeName` (exactly), read without making
// the type; nothing when no registered type has that name.
std::optional<IntegrationTypeRecord> recordOfType(const QString &typeName);

// The commands.
int types(Parsed &p);
int instances(Parsed &p);
int add(Parsed &p);
int removeInstance(Parsed &p);
int set(Parsed &p);
int unset(Parsed &p);
int show(Parsed &p);
int lookup(Parsed &p);
int search(Parsed &p);
int pop(Parsed &p);
int presence(Parsed &p);
int demo(Parsed &p);
// Runs `command` in the part that provides `service`; a usage failure when it is missing.
int RunInPart(const QString &service, const QString &command, Parsed &p);
// The run of lookup and search (the demo's look-up too).
int lookupOrSearch(Parsed &p, bool lookup);

} // namespace Qel::Host

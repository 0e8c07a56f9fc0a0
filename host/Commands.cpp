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

namespace {

const char *const kProgramHelp = R"(Usage: qel [--profile DIR] COMMAND [ARGUMENTS]

The reference host of QelIntegration: what a softphone does with the library.

Commands:
  types [--host-version V]       the registered integration types
  types --keys TYPE              a type's settings keys, and which are secrets
  instances                      the configured instances
  add TYPE [--name NAME]         configure a new instance (prints its GUID)
  remove GUID                    remove an instance, its settings and secrets
  set GUID KEY=VALUE...          set plain settings (true/false and whole numbers keep their kind)
  set GUID --secret KEY          set a secret, read from standard input
  unset GUID KEY...              remove settings (secrets too)
  link GUID                      link a Xing instance to a XING account (reads the PIN)
  show GUID                      an instance's settings, secrets masked
  settings GUID                  the instance's settings window
  lookup NUMBER [--first]        a caller look-up
  search TERM [--source all|GUID] [--first] a contact search
  pop NUMBER [--index N]         look up, then open the Nth (or the only) contact in its source
  presence --state N --device N [--forwarding] [--dnd] [--message] [--text TEXT] [--hold S]
  serve [--baresip HOST:PORT]    the service on the session bus, following baresip
  demo                           a fresh profile over the sample address book, and a look-up in it

Options on every command:
  --profile DIR   keep everything under DIR (preferences.json, qelintegration.conf, addressbook/);
                  secrets stay in the session's keyring, not in DIR
  --quiet         do not show the library's log lines (qel: log: ...) on standard error
  --help          help for the command

lookup and search exit with 0 when something was found, 1 when nothing was and every instance
answered, 3 when nothing was found and an instance failed (named on standard error), 2 for a
usage error.
)";

// One row a command: its help, the application object it needs and what runs it.
struct CommandInfo
{
    const char *name;
    const char *synopsis;
    const char *description;
    AppKind kind;
    int (*run)(Parsed &);
};

const CommandInfo kCommands[] = {
    {"types", "qel types [--host-version V] | qel types --keys TYPE",
     "Lists the registered integration types, or the settings keys of one type and which are secrets.", AppKind::Core, types},
    {"instances", "qel instances", "Lists the configured instances.", AppKind::Core, instances},
    {"add", "qel add TYPE [--name NAME]", "Adds an instance of TYPE with a fresh GUID, enabled, and prints the GUID.", AppKind::Core, add},
    {"remove", "qel remove GUID", "Removes the instance's entry, its settings and its secrets.", AppKind::Core, removeInstance},
    {"set", "qel set GUID KEY=VALUE... | qel set GUID --secret KEY",
     "Sets settings of an instance. true and false are stored as booleans, whole numbers as numbers, anything\n"
     "else as text. Secrets are given with --secret KEY and read from standard input (without echo on a terminal).", AppKind::Core, set},
    {"unset", "qel unset GUID KEY...", "Removes settings of an instance (secrets from the credential store).", AppKind::Core,
     unset},
    {"link", "qel link GUID",
     "Links a Xing instance to a XING account: prints (and opens) the address where access is granted, reads the\n"
     "PIN XING shows from standard input, stores the tokens and prints the account's name.", AppKind::Core, link},
    {"show", "qel show GUID", "Prints the instance's settings with secret values masked.", AppKind::Core, show},
    {"settings", "qel settings GUID", "Opens the instance's settings window (Save, Cancel, Delete).", AppKind::Widgets, settingsWindow},
    {"lookup", "qel lookup NUMBER [--json | --name-only] [--timeout S]",
     "Looks up a caller's number in every configured instance.", AppKind::Core, lookup},
    {"search", "qel search TERM [--source all|GUID] [--json | --name-only] [--timeout S]",
     "Searches the contact sources (all of them, or one instance).", AppKind::Core, search},
    {"pop", "qel pop NUMBER [--index N] [--timeout S]",
     "Looks up NUMBER, then opens the Nth contact (from 1) in its source; without --index, the only one found.", AppKind::Gui, pop},
    {"presence", "qel presence --state N --device N [--forwarding] [--dnd] [--message] [--text TEXT] [--hold S]",
     "Pushes the user's availability to the presence integrations.", AppKind::Gui, presence},
    {"serve", "qel serve [--baresip HOST:PORT] [--no-notify]",
     "Runs until SIGTERM as the per-user service org.qelintegration.Qel on the session bus: look-ups, searches,\n"
     "pops and presence for softphones and scripts; with --baresip (or [baresip] ctrl) it follows baresip's\n"
     "ctrl_tcp socket, shows a notification for each caller and sets presence from the call state.",
     AppKind::GuiOffscreen, serve},
    {"demo", "qel demo [--profile DIR]",
     "Makes a fresh profile (DIR, or a temporary folder removed afterwards) with one address-book instance over\n"
     "the sample address book, and looks up one of its numbers written differently from how it is stored.", AppKind::GuiOffscreen, demo},
};

const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &info : kCommands) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

// Options that take the next argument as their value.
bool takesValue(const QString &argument)
{
    static const QStringList options{"--profile", "--name",  "--host-version", "--keys", "--secret", "--timeout",
                                     "--source",  "--index", "--state",        "--device", "--text", "--hold", "--baresip"};
    return options.contains(argument);
}

// The host's "-BETA" (any case) is taken only as an argument of its own: the value of
// an option ("--name -BETA") stays that option's value.
bool isBetaFlag(const QStringList &arguments, qsizetype i)
{
    return arguments[i].toUpper() == QLatin1String("-BETA") && (i == 0 || !takesValue(arguments[i - 1]));
}

QStringList withoutBetaFlag(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (!isBetaFlag(arguments, i))
            kept.append(arguments[i]);
    }
    return kept;
}

} // namespace

bool HostBetaMode(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (isBetaFlag(arguments, i))
            return true;
    }
    return false;
}

QString ManPage()
{
    // roff wants its own escapes for "-" and "\\".
    const auto roff = [](QString text) {
        return text.replace(QLatin1Char('\\'), QLatin1String("\\e")).replace(QLatin1Char('-'), QLatin1String("\\-"));
    };
    QString page = QStringLiteral(".TH QEL 1 \"\" \"QelIntegration %1\" \"User Commands\"\n"
                                  ".SH NAME\nqel \\- the reference host of QelIntegration\n"
                                  ".SH SYNOPSIS\n.B qel\n[\\-\\-profile \\fIDIR\\fR] [\\-\\-quiet] [\\-BETA] \\fICOMMAND\\fR "
                                  "[\\fIARGUMENTS\\fR]\n"
                                  ".SH DESCRIPTION\nDoes with the library what a softphone does: keeps the configured "
                                  "instances, looks callers up, searches contacts, pops a found contact, pushes presence "
                                  "and opens the settings windows.\n.SH COMMANDS\n")
                       .arg(QelIntegrationsHandler::LibraryVersion());
    for (const CommandInfo &info : kCommands) {
        page += QStringLiteral(".TP\n.B %1\n%2\n").arg(roff(QLatin1String(info.synopsis)),
                                                       roff(QString::fromLatin1(info.description).replace('\n', ' ')));
        for (const QCommandLineOption &option : optionsFor(QLatin1String(info.name))) {
            const QString value = option.valueName().isEmpty() ? QString() : QLatin1Char(' ') + option.valueName();
            page += QStringLiteral(".RS\n.TP\n\\-\\-%1%2\n%3\n.RE\n")
                        .arg(roff(option.names().first()), roff(value), roff(option.description()));
        }
    }
    page += QStringLiteral(
        ".SH OPTIONS\n"
        ".TP\n\\-\\-profile \\fIDIR\\fR\nKeep the preferences (preferences.json), the installation configuration "
        "(qelintegration.conf) and the address book (addressbook/) under DIR. Secrets stay in the keyring of the "
        "session, not in DIR.\n"
        ".TP\n\\-\\-quiet\nDo not show the library's log lines on standard error.\n"
        ".TP\n\\-BETA\nRegister the beta integration types (in any case, as an argument of its own).\n"
        ".TP\n\\-\\-version\nPrint the library's version.\n"
        ".SH EXIT STATUS\nlookup and search exit with 0 when something was found, 1 when nothing was and every "
        "instance answered, and 3 when nothing was found and at least one instance failed or did not answer (each "
        "failure is named on standard error: qel: NAME (TYPE) failed: REASON); every command exits with 1 on a "
        "failure and 2 on a usage error.\n"
        ".SH EXAMPLES\n"
        ".TP\nqel add \"OS X Contacts\"\nAn address-book instance over ~/.local/share/QelIntegration/addressbook.\n"
        ".TP\nqel add SugarCRM \\-\\-name work; qel set work QelIntegrationURL=https://crm.example.com/ "
        "QelIntegrationUsername=ann; qel set work \\-\\-secret QelIntegrationPassword\n"
        "A CRM instance, named by its name afterwards.\n"
        ".TP\nqel lookup \\-\\-first \\-\\-name\\-only \"+49 30 1234567\"\nThe caller's name for an incoming-call hook, "
        "as soon as one instance has it.\n"
        ".TP\nqel search acme \\-\\-source work \\-\\-json\nOne instance's matches, a JSON object a line.\n"
        ".TP\nqel presence \\-\\-state 2 \\-\\-device 3\nBusy in a call: the lamp red, Lync busy.\n"
        ".SH FILES\n.TP\n~/.config/QelIntegration/preferences.json\nThe instances and their settings.\n"
        ".TP\n/etc/xdg/QelIntegration/QelIntegration.conf, ~/.config/QelIntegration/QelIntegration.conf\n"
        "The installation configuration, the user's keys over the system's.\n"
        ".SH NOTES\nThe library's log goes to the system log under the ident QelIntegration "
        "(journalctl \\-t QelIntegration).\n");
    return page;
}

QString BashCompletion()
{
    QStringList names;
    for (const CommandInfo &info : kCommands)
        names.append(QLatin1String(info.name));
    // Instances, types and keys come from qel itself (qel --complete ...), in the
    // profile the command line names, one candidate a line: names may hold blanks.
    QString script = QStringLiteral(
        "# bash completion for qel, made from its command table\n"
        "_qel_candidates()\n{\n"
        "    local IFS=$'\\n' word\n"
        "    for word in $(compgen -W \"$1\" -- \"$cur\"); do\n"
        "        COMPREPLY+=(\"$(printf '%q' \"$word\")\")\n"
        "    done\n"
        "}\n"
        "_qel()\n{\n"
        "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" command=\"\" i\n"
        "    local -a profile=() positional=()\n"
        "    ((COMP_CWORD > 0)) && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "    COMPREPLY=()\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case \"${COMP_WORDS[i]}\" in\n"
        "            --profile) profile=(--profile \"${COMP_WORDS[i+1]}\"); ((i++)) ;;\n"
        "            %1) ((i++)) ;;\n"
        "            -*) ;;\n"
        "            *) if [[ -z $command ]]; then command=\"${COMP_WORDS[i]}\"; else positional+=(\"${COMP_WORDS[i]}\"); fi ;;\n"
        "        esac\n"
        "    done\n"
        "    case \"$prev\" in\n"
        "        --profile) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
        "        --source) _qel_candidates \"all\"$'\\n'\"$(qel \"${profile[@]}\" --complete instances 2>/dev/null)\"; return ;;\n"
        "        --keys) _qel_candidates \"$(qel \"${profile[@]}\" --complete types 2>/dev/null)\"; return ;;\n"
        "        --secret) _qel_candidates \"$(qel \"${profile[@]}\" --complete secrets \"${positional[0]}\" 2>/dev/null)\"; return ;;\n"
        "    esac\n"
        "    if [[ -z $command ]]; then\n"
        "        COMPREPLY=($(compgen -W \"%2 --profile --quiet --help --version -BETA\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    if [[ $cur != -* ]]; then\n"
        "        case \"$command\" in\n"
        "            add) ((${#positional[@]} == 0)) && _qel_candidates \"$(qel \"${profile[@]}\" --complete types 2>/dev/null)\"; return ;;\n"
        "            remove|show|settings|link) ((${#positional[@]} == 0)) && _qel_candidates \"$(qel \"${profile[@]}\" --complete instances 2>/dev/null)\"; return ;;\n"
        "            set|unset)\n"
        "                if ((${#positional[@]} == 0)); then\n"
        "                    _qel_candidates \"$(qel \"${profile[@]}\" --complete instances 2>/dev/null)\"\n"
        "                else\n"
        "                    _qel_candidates \"$(qel \"${profile[@]}\" --complete keys \"${positional[0]}\" 2>/dev/null)\"\n"
        "                fi\n"
        "                return ;;\n"
        "        esac\n"
        "    fi\n"
        "    case \"$command\" in\n");
    QStringList valued;
    for (const char *option : {"--name", "--host-version", "--timeout", "--index", "--state", "--device", "--text", "--hold",
                               "--baresip", "--source", "--keys", "--secret"})
        valued.append(QLatin1String(option));
    script = script.arg(valued.join(QLatin1Char('|')), names.join(QLatin1Char(' ')));
    for (const CommandInfo &info : kCommands) {
        QStringList options{QStringLiteral("--profile"), QStringLiteral("--quiet"), QStringLiteral("--help")};
        for (const QCommandLineOption &option : optionsFor(QLatin1String(info.name)))
            options.append(QStringLiteral("--") + option.names().last());
        script += QStringLiteral("        %1) COMPREPLY=($(compgen -W \"%2\" -- \"$cur\")) ;;\n")
                      .arg(QLatin1String(info.name), options.join(QLatin1Char(' ')));
    }
    script += QStringLiteral("    esac\n}\ncomplete -F _qel qel\n");
    return script;
}

// What the completion asks qel for, one candidate a line.
int complete(const QStringList &what)
{
    const QString kind = what.value(0);
    QStringList candidates;
    if (kind == QLatin1String("types")) {
        candidates = handler()->GetIntegrationNames();
    } else if (kind == QLatin1String("instances")) {
        for (const QVariant &value : InstanceEntries()) {
            const QVariantMap entry = value.toMap();
            const QString guid = entry.value(Keys::QelIntegrationID).toString();
            candidates.append(guid);
            const QString name = instanceName(guid, entry.value(Keys::QelIntegrationName).toString());
            if (!candidates.contains(name))
                candidates.append(name);
        }
    } else if (kind == QLatin1String("keys") || kind == QLatin1String("secrets")) {
        QString why;
        const QString guid = ResolveInstance(what.value(1), why);
        const auto entry = guid.isNull() ? std::nullopt : FindInstanceEntry(guid);
        const auto record = entry ? recordOfType(entry->value(Keys::QelIntegrationName).toString()) : std::nullopt;
        if (record && kind == QLatin1String("secrets")) {
            candidates = record->SecretKeys();
        } else if (record) {
            candidates = record->SettingsKeys();
            candidates.removeIf([&](const QString &key) { return record->SecretKeys().contains(key); });
        }
    } else {
        return usage(QStringLiteral("--complete takes types, instances, keys GUID or secrets GUID"));
    }
    for (const QString &candidate : std::as_const(candidates))
        out(TerminalSafe(candidate).remove(QLatin1Char('\n')) + QLatin1Char('\n'));
    return Success;
}

AppKind AppKindFor(const QStringList &arguments)
{
    const QStringList args = withoutBetaFlag(arguments);
    // Help needs no application beyond the core, so no display either.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h")))
        return AppKind::Core;
    QString command;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--profile")) {
            ++i;
            continue;
        }
        if (!args[i].startsWith(QLatin1Char('-'))) {
            command = args[i];
            break;
        }
    }
    const CommandInfo *info = findCommand(command);
    return info ? info->kind : AppKind::Core;
}

int RunCommand(const QStringList &arguments)
{
    QStringList args = withoutBetaFlag(arguments);
    QString profile;
    // --profile and --quiet may stand before the command.
    bool quietFirst = false;
    bool profileFirst = false;
    while (!args.isEmpty() && (args.first() == QLatin1String("--profile") || args.first() == QLatin1String("--quiet"))) {
        if (args.first() == QLatin1String("--quiet")) {
            quietFirst = true;
            args.removeFirst();
            continue;
        }
        if (args.size() < 2)
            return usage(QStringLiteral("--profile needs a folder"));
        profile = args[1];
        profileFirst = true;
        args = args.mid(2);
    }
    // The build makes the manual page and the completion script from the command table.
    if (args.size() == 2 && (args.first() == QLatin1String("--write-man-page")
                             || args.first() == QLatin1String("--write-bash-completion"))) {
        QFile file(args[1]);
        const QString text = args.first() == QLatin1String("--write-man-page") ? ManPage() : BashCompletion();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
            return failure(QStringLiteral("could not write %1").arg(args[1]));
        return Success;
    }
    if (!args.isEmpty() && args.first() == QLatin1String("--complete")) {
        Services::setCurrent(OpenProfile(profile));
        if (!Services::current()->preferences->refusal().isNull())
            return Failure;
        return complete(args.mid(1));
    }
    if (!args.isEmpty() && args.first() == QLatin1String("--version")) {
        out(QStringLiteral("qel (QelIntegration) %1\n").arg(QelIntegrationsHandler::LibraryVersion()));
        return Success;
    }
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        // Bare qel is a usage error: the usage goes where errors go.
        if (args.isEmpty()) {
            err(QString::fromLatin1(kProgramHelp));
            return UsageError;
        }
        out(QString::fromLatin1(kProgramHelp));
        return Success;
    }
    const QString command = args.takeFirst();
    const CommandInfo *info = findCommand(command);
    if (!info)
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));

    Parsed p;
    parse(p, args, optionsFor(command));
    if (!p.error.isEmpty())
        return usage(p.error);
    if (p.help) {
        QString help = QStringLiteral("Usage: %1\n\n%2\n").arg(QLatin1String(info->synopsis), QLatin1String(info->description));
        const QString options = p.parser.helpText().section(QStringLiteral("Options:"), 1);
        out(help + QStringLiteral("\nOptions:") + options);
        return Success;
    }
    if (p.parser.isSet(QStringLiteral("profile")))
        profile = p.parser.value(QStringLiteral("profile"));
    const bool profileGiven = profileFirst || p.parser.isSet(QStringLiteral("profile"));
    if (profileGiven && profile.isEmpty())
        return usage(QStringLiteral("--profile needs a folder, not an empty text"));
    if (profileGiven && QFileInfo::exists(profile) && !QFileInfo(profile).isDir())
        return usage(QStringLiteral("--profile %1 is not a folder").arg(profile));
    std::unique_ptr<QTemporaryDir> demoFolder;
    if (command == QLatin1String("demo") && profile.isEmpty()) {
        demoFolder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("qel-demo-XXXXXX")));
        profile = demoFolder->path();
    }
    // The library's diagnostics otherwise reach only the system log, where a failing
    // server looks like "nothing found".
    if (!quietFirst && !p.parser.isSet(QStringLiteral("quiet")))
        SystemLog::SetEcho([](const QString &line) { err(QStringLiteral("qel: log: %1\n").arg(TerminalSafe(line))); });
    Services::setCurrent(OpenProfile(profile));
    // A store another user could tamper with (or a FIFO in its place) is not used at
    // all: better a clear stop than settings read from, or written through, it.
    if (command != QLatin1String("types")) {
        if (const QString why = Services::current()->preferences->refusal(); !why.isNull())
            return failure(QStringLiteral("the preferences file %1 is not used: %2")
                               .arg(TerminalSafe(Services::current()->preferences->filePath()), TerminalSafe(why)));
    }
    // An alert is one line that never waits for anybody.
    Services::current()->alert = [](const QString &title, const QString &message) {
        err(title.isEmpty() ? QStringLiteral("qel: alert: %1\n").arg(TerminalSafe(message))
                            : QStringLiteral("qel: alert: %1: %2\n").arg(TerminalSafe(title), TerminalSafe(message)));
    };
    // An instance may be named by a GUID prefix or its name wherever a GUID is taken.
    static const QStringList takesInstance{"remove", "set", "unset", "show", "settings", "link"};
    if (takesInstance.contains(command) && !p.positional.isEmpty()) {
        QString why;
        const QString guid = ResolveInstance(p.positional.first(), why);
        if (guid.isNull())
            return usage(TerminalSafe(why));
        p.positional[0] = guid;
    }
    if (command == QLatin1String("search") && p.parser.isSet(QStringLiteral("source"))
        && p.parser.value(QStringLiteral("source")).toLower() != QLatin1String("all")) {
        QString why;
        const QString guid = ResolveInstance(p.parser.value(QStringLiteral("source")), why);
        if (guid.isNull())
            return usage(QStringLiteral("--source: %1").arg(TerminalSafe(why)));
        p.resolvedSource = guid;
    }
    return info->run(p);
}

} // namespace Qel::Host



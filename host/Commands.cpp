/*
 * One table of commands drives the whole command line: the help, the manual page, the bash
 * completion, the parser's options and the dispatch are all derived from its rows. RunCommand
 * strips the beta flag, takes the leading options, answers the built-in requests, then parses the
 * rest with the row's options, opens the profile and hands over to the row's function or part.
 * HostBetaMode and AppKindFor answer from the raw arguments alone, without opening a profile.
 * SetWindowsUnavailable has to be called before RunCommand for its reason to count. The opened
 * profile is reached through Services::current() from then on.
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
#include <vector>

namespace Qel::Host {

namespace {

const char *const kProgramIntro = "Usage: qel [--profile DIR] [--quiet] [-BETA] COMMAND [ARGUMENTS]\n"
                                  "       qel --version | --help\n\n"
                                  "The reference host of QelIntegration: what a softphone does with the library.\n\n"
                                  "Commands (qel COMMAND --help tells more of each):\n";

// The options every command takes, with the program's own.
const char *const kProgramOptions[][2] = {
    {"--profile DIR", "keep everything under DIR (preferences.json, qelintegration.conf, addressbook/); secrets "
                      "stay in the session's keyring, not in DIR"},
    {"--quiet", "do not show the library's log lines (qel: log: ...) on standard error"},
    {"-BETA", "register the beta integration types too (in any case, as an argument of its own)"},
    {"--help", "help for qel, or for the command it follows"},
    {"--version", "the library's version"},
};

// How a command's exit status reads.
enum class Exits { Plain, Search };

// Both exit texts are whole sentences with their full stop, because the program help and the
// manual page put more text straight after them.
const char *const kPlainExits = "0 when done, 1 on a failure (said on standard error), 2 for a usage error.";
const char *const kSearchExits = "0 when something was found, 1 when nothing was and every instance answered, 3 when "
                                 "nothing was found and an instance failed or did not answer (named on standard "
                                 "error), 2 for a usage error.";

// An option of a command; `value` names its value, null for an option that takes none.
struct OptionInfo
{
    // Written without the dashes; the synopsis, the completion and takesValue put "--" in front,
    // and QCommandLineOption wants the bare name.
    const char *name;
    const char *description;
    const char *value = nullptr;
    // Only drops the square brackets in the synopsis. optionsFor does not pass it on, so the
    // parser accepts a command line that lacks the option.
    bool required = false;
};

const OptionInfo kJson{"json", "one JSON object per line per contact"};
const OptionInfo kNameOnly{"name-only", "only the best display name"};
// The 10 seconds are only words of the help here: optionsFor gives the parser no default value, so
// an absent --timeout reads as an empty text.
const OptionInfo kTimeout{"timeout", "give up after S seconds (10)", "S"};
const OptionInfo kFirst{"first", "print the first contacts found and exit without waiting for the rest"};

// One row a command: everything help, the manual page, the completion and the
// dispatch know of it. Its synopsis is made from its arguments and options.
struct CommandInfo
{
    // The texts of a row are read as Latin-1, one byte a character, so they have to stay within
    // ASCII to come out the same in the help, the manual page and the script.
    const char *name;
    // An empty text, not null, for a command without arguments: the synopsis and the program help
    // look at its first character.
    const char *arguments; // as the synopsis writes them, before the options
    const char *summary;   // its line in qel --help
    const char *description;
    std::vector<OptionInfo> options;
    // Its first argument names an instance (a GUID, a GUID prefix or a name).
    bool takesInstance;
    // The kind of application the command needs, which AppKindFor reports before the command runs.
    // RunCommand also looks at it to refuse a Widgets command when there is no display.
    AppKind kind;
    // The part that runs it ("window", "serve", "link"); null for qel itself.
    const char *part;
    // Null exactly in the rows that name a part. A row needs one of the two, since RunCommand
    // calls this pointer unchecked when part is null.
    int (*run)(Parsed &);
    // Chooses the exit status text only; the status itself is whatever the command returns.
    Exits exits = Exits::Plain;
};

const std::vector<CommandInfo> &commands()
{
    // Built on the first call and never changed afterwards, so the pointers findCommand gives out
    // stay valid for the whole run. The order of the rows is the order in the help, the manual
    // page and the completion.
    static const std::vector<CommandInfo> rows{
        {"types", "", "the registered integration types, or a type's settings keys",
         "Lists the registered integration types, or with --keys the settings keys of one type and which of them are "
         "secrets.",
         {{"host-version", "only types this host version can use", "V"}, {"keys", "the settings keys of TYPE", "TYPE"}},
         false, AppKind::Core, nullptr, types},
        {"instances", "", "the configured instances", "Lists the configured instances.", {}, false, AppKind::Core,
         nullptr, instances},
        {"add", "TYPE", "configure a new instance (prints its GUID)",
         "Adds an instance of TYPE with a fresh GUID, enabled, and prints the GUID.", {{"name", "the instance's name", "NAME"}},
         false, AppKind::Core, nullptr, add},
        {"remove", "GUID", "remove an instance, its settings and secrets",
         "Removes the instance's entry, its settings and its secrets.", {}, true, AppKind::Core, nullptr, removeInstance},
        {"set", "GUID [KEY=VALUE...]", "set settings, or a secret read from standard input",
         "Sets settings of an instance. true and false are stored as booleans, whole numbers as numbers, anything else "
         "as text. A secret is given with --secret KEY (one of the type's secret keys, which qel types --keys TYPE "
         "lists) and read from standard input, without echo on a terminal.",
         {{"secret", "read KEY's secret from standard input", "KEY"}}, true, AppKind::Core, nullptr, set},
        {"unset", "GUID KEY...", "remove settings (secrets too)",
         "Removes settings of an instance (secrets from the credential store).", {}, true, AppKind::Core, nullptr, unset},
        {"link", "GUID", "link a Xing instance to a XING account (reads the PIN)",
         "Links a Xing instance to a XING account: prints (and opens) the address where access is granted, reads the "
         "PIN XING shows from standard input, stores the tokens and prints the account's name.",
         {}, true, AppKind::Core, "link", nullptr},
        {"show", "GUID", "an instance's settings, secrets masked",
         "Prints the instance's settings with secret values masked.", {}, true, AppKind::Core, nullptr, show},
        {"settings", "GUID", "the instance's settings window",
         "Opens the instance's settings window (Save, Cancel, Delete); it needs a display.", {}, true, AppKind::Widgets,
         "window", nullptr},
        {"lookup", "NUMBER", "a caller look-up", "Looks up a caller's number in every configured instance.",
         {kJson, kNameOnly, kTimeout, kFirst}, false, AppKind::Core, nullptr, lookup, Exits::Search},
        {"search", "TERM", "a contact search", "Searches the contact sources (all of them, or one instance).",
         {kJson, kNameOnly, kTimeout, kFirst,
          {"source", "all, or one instance: its GUID, a GUID prefix or its name", "SOURCE"}},
         false, AppKind::Core, nullptr, search, Exits::Search},
        {"pop", "NUMBER", "look up, then open the Nth (or the only) contact in its source",
         "Looks up NUMBER, then opens the Nth contact (from 1) in its source; without --index, the only one found.",
         {kTimeout, {"index", "the contact to open, from 1 (may be left out when there is one)", "N"}}, false, AppKind::Gui,
         nullptr, pop},
        {"presence", "", "push the user's availability (the lamp, Lync)",
         "Pushes the user's availability to the presence integrations.",
         {{"state",
           "availability state, the softphone's own number: 1 available and 2 busy for Lync, 0 and others leave Lync's "
           "default",
           "N", true},
          {"device",
           "device state: 1 away (the lamp yellow), 3 in a call (red), 5 or 6 idle (green, blue with --forwarding or "
           "--dnd), 7 ringing (red flash), others dark",
           "N", true},
          {"forwarding", "calls are forwarded"},
          {"dnd", "do not disturb"},
          {"message", "a message is waiting"},
          {"text", "the status text", "TEXT"},
          {"hold", "stay running for S seconds (the lamp's keep-alive goes on)", "S"}},
         false, AppKind::Gui, nullptr, presence},
        {"serve", "", "the service on the session bus, following baresip",
         "Runs until SIGTERM as the per-user service org.qelintegration.Qel on the session bus: look-ups, searches, "
         "pops and presence for softphones and scripts. With --baresip, or the key ctrl in the [baresip] group of the "
         "installation configuration (~/.config/QelIntegration/QelIntegration.conf, or qelintegration.conf in the "
         "--profile folder), it follows baresip's ctrl_tcp socket, shows a notification for each caller and sets "
         "presence from the call state.",
         {{"baresip", "follow baresip's ctrl_tcp socket at HOST:PORT", "HOST:PORT"},
          {"no-notify", "raise no desktop notifications"}},
         false, AppKind::Core, "serve", nullptr},
        {"demo", "", "a fresh profile over the sample address book, and a look-up in it",
         "Makes a fresh profile (the --profile folder, or a temporary folder removed afterwards) with one address-book "
         "instance over the sample address book, and looks up one of its numbers written differently from how it is "
         "stored.",
         {}, false, AppKind::GuiOffscreen, nullptr, demo},
    };
    return rows;
}

QString &windowsUnavailable()
{
    // Null until SetWindowsUnavailable stores a reason. The function hands out a reference, so the
    // same call serves to read and to write it.
    static QString why;
    return why;
}

const CommandInfo *findCommand(const QString &name)
{
    // Names match exactly and in their own case, so "Lookup" is an unknown command. An empty name
    // matches no row, which lets callers pass one when no command was typed.
    for (const CommandInfo &info : commands()) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

// `text` in lines of at most `width` columns: the first goes on a line already
// `indent` columns wide, the others are indented by `indent`.
QString wrapped(const QString &text, qsizetype indent, qsizetype width = 80)
{
    QString out;
    qsizetype column = indent;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A break comes only after at least one word on the line, so a word wider than the line
        // stands alone instead of causing empty lines. With indent 0 and width 10, "aaaa bbbb cc"
        // puts bbbb at 4 + 1 + 4 = 9 on the first line, and cc, at 9 + 1 + 2 = 12, starts the
        // second.
        if (column > indent && column + 1 + word.size() > width) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (column > indent) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// "qel NAME ARGUMENTS [--option VALUE]...", from the row; each option's words joined
// by `join`, so that a wrapped synopsis never cuts one.
QString synopsisOf(const CommandInfo &info, QChar join = QLatin1Char(' '))
{
    QString synopsis = QStringLiteral("qel ") + QLatin1String(info.name);
    if (*info.arguments)
        synopsis += QLatin1Char(' ') + QLatin1String(info.arguments);
    for (const OptionInfo &option : info.options) {
        QString written = QStringLiteral("--") + QLatin1String(option.name);
        if (option.value)
            written += join + QLatin1String(option.value);
        // A required option stands bare and any other in brackets, as in "qel presence --state N
        // --device N [--forwarding]". With a no-break space as join, "[--text TEXT]" is a single
        // word to wrapped, which splits at plain spaces only.
        synopsis += QLatin1Char(' ') + (option.required ? written : QLatin1Char('[') + written + QLatin1Char(']'));
    }
    return synopsis;
}

QString exitsOf(const CommandInfo &info)
{
    return QLatin1String(info.exits == Exits::Search ? kSearchExits : kPlainExits);
}

QString programHelp()
{
    QString help = QString::fromLatin1(kProgramIntro);
    constexpr qsizetype kColumn = 22;
    for (const CommandInfo &info : commands()) {
        QString usage = QStringLiteral("  ") + QLatin1String(info.name);
        if (*info.arguments)
            usage += QLatin1Char(' ') + QLatin1String(info.arguments);
        // A usage shorter than the column is padded to it, which leaves at least one blank before
        // the summary. "  types" has 7 characters and gets 15 blanks; "  set GUID [KEY=VALUE...]"
        // has 25, so its summary goes on the next line, indented by 22.
        help += usage.size() < kColumn ? usage.leftJustified(kColumn) : usage + QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        help += wrapped(QLatin1String(info.summary), kColumn) + QLatin1Char('\n');
    }
    help += QStringLiteral("\nOptions:\n");
    for (const auto &[option, description] : kProgramOptions) {
        // leftJustified does not cut, so an option text of 22 characters or more would run into
        // its description; the longest here, with its two leading blanks, has 15.
        help += (QStringLiteral("  ") + QLatin1String(option)).leftJustified(kColumn)
            + wrapped(QLatin1String(description), kColumn) + QLatin1Char('\n');
    }
    help += QLatin1Char('\n')
        + wrapped(QStringLiteral("Exit status of lookup and search: ") + QLatin1String(kSearchExits)
                      + QStringLiteral(" Of every other command: ") + QLatin1String(kPlainExits),
                  0)
        + QLatin1Char('\n');
    return help;
}

// Options that take the next argument as their value: --profile, and every one the
// table says takes a value.
bool takesValue(const QString &argument)
{
    if (argument == QLatin1String("--profile"))
        return true;
    // All rows are searched, whatever command was typed, because this runs before the command is
    // known. An option name must therefore not take a value in one command and be a plain flag in
    // another. "--name=work" does not match: its value is in the same argument, so the next one is
    // free.
    for (const CommandInfo &info : commands()) {
        for (const OptionInfo &option : info.options) {
            if (option.value && argument == QStringLiteral("--") + QLatin1String(option.name))
                return true;
        }
    }
    return false;
}

// The host's "-BETA" (any case) is taken only as an argument of its own: the value of
// an option ("--name -BETA") stays that option's value.
bool isBetaFlag(const QStringList &arguments, qsizetype i)
{
    // For "add X --name -BETA" the argument before is --name, which takes a value, so -BETA is the
    // name. In "lookup 123 --first -beta" it is the flag, since --first takes none.
    return arguments[i].toUpper() == QLatin1String("-BETA") && (i == 0 || !takesValue(arguments[i - 1]));
}

QStringList withoutBetaFlag(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // The test looks at the untouched list, because it depends on the argument that stood
        // before. Left in place, the flag would reach QCommandLineParser, which reads a single
        // dash as a run of one-letter options and would report them as unknown.
        if (!isBetaFlag(arguments, i))
            kept.append(arguments[i]);
    }
    return kept;
}

} // namespace

bool HostBetaMode(const QStringList &arguments)
{
    // Works on the full argument list, so the flag counts before the command as well as after it.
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
        // Backslashes are replaced first. In the other order the backslash put before each "-"
        // would itself be escaped. Only text from the table goes through this; the literals of the
        // page already hold their escapes.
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
    for (const CommandInfo &info : commands()) {
        // Both texts go into one arg call, which fills the two places in a single pass, so a
        // percent sign with a digit in the first text is not taken for a place.
        page += QStringLiteral(".TP\n.B %1\n%2\n").arg(roff(synopsisOf(info)), roff(QString::fromLatin1(info.description)));
        for (const QCommandLineOption &option : optionsFor(QLatin1String(info.name))) {
            // The blank belongs to the value, so an option without one leaves no space at the end
            // of its tag line.
            const QString value = option.valueName().isEmpty() ? QString() : QLatin1Char(' ') + option.valueName();
            page += QStringLiteral(".RS\n.TP\n\\-\\-%1%2\n%3\n.RE\n")
                        .arg(roff(option.names().first()), roff(value), roff(option.description()));
        }
    }
    page += QStringLiteral(".SH OPTIONS\n");
    // The options and the exit status as qel --help gives them.
    for (const auto &[option, description] : kProgramOptions) {
        const QString written = QLatin1String(option);
        // The text is cut at its first blank: "--profile DIR" gives the name "--profile" and the
        // value "DIR", set in italics. "--quiet" has no second section, so its value is empty and
        // no font change is written.
        const QString name = written.section(QLatin1Char(' '), 0, 0);
        const QString value = written.section(QLatin1Char(' '), 1);
        page += QStringLiteral(".TP\n%1%2\n%3\n")
                    .arg(roff(name), value.isEmpty() ? QString() : QStringLiteral(" \\fI%1\\fR").arg(value),
                         roff(QLatin1String(description)));
    }
    page += QStringLiteral(".SH EXIT STATUS\nlookup and search: %1 Every other command: %2\n")
                .arg(roff(QLatin1String(kSearchExits)), roff(QLatin1String(kPlainExits)));
    page += QStringLiteral(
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
    QStringList instanceCommands;
    QStringList valued;
    for (const CommandInfo &info : commands()) {
        names.append(QLatin1String(info.name));
        // set and unset have a branch of their own in the script, because after the instance they
        // go on to complete setting keys. The other commands that take an instance complete only
        // the first argument.
        if (info.takesInstance && !QList<QString>{"set", "unset"}.contains(QLatin1String(info.name)))
            instanceCommands.append(QLatin1String(info.name));
        for (const OptionInfo &option : info.options) {
            const QString name = QStringLiteral("--") + QLatin1String(option.name);
            // Options such as --timeout occur in several rows but are needed once, as the list
            // becomes one case pattern. The script uses it to step over an option's value, which
            // would otherwise be counted as the command or as a positional argument.
            if (option.value && !valued.contains(name))
                valued.append(name);
        }
    }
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
        "            %3) ((${#positional[@]} == 0)) && _qel_candidates \"$(qel \"${profile[@]}\" --complete instances 2>/dev/null)\"; return ;;\n"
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
    // The first and third lists are joined with "|" because they stand as case patterns, as in
    // "remove|link|show|settings)"; the second is a blank-separated word list for compgen. One arg
    // call fills all three.
    script = script.arg(valued.join(QLatin1Char('|')), names.join(QLatin1Char(' ')), instanceCommands.join(QLatin1Char('|')));
    for (const CommandInfo &info : commands()) {
        // These three are accepted by every command but are not in the rows, so they are added by
        // hand. The branches are reached when the word begins with "-" or the command has no
        // candidates of its own.
        QStringList options{QStringLiteral("--profile"), QStringLiteral("--quiet"), QStringLiteral("--help")};
        for (const QCommandLineOption &option : optionsFor(QLatin1String(info.name)))
            options.append(QStringLiteral("--") + option.names().last());
        script += QStringLiteral("        %1) COMPREPLY=($(compgen -W \"%2\" -- \"$cur\")) ;;\n")
                      .arg(QLatin1String(info.name), options.join(QLatin1Char(' ')));
    }
    // Closes the last case and the function that the literal above opened; the script is valid
    // shell only with this piece at its end.
    script += QStringLiteral("    esac\n}\ncomplete -F _qel qel\n");
    return script;
}

// What the completion asks qel for, one candidate a line.
int complete(const QStringList &what)
{
    // value(0) gives an empty text when nothing follows --complete, which ends in the usage
    // message below.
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
            // Two instances with the same name give that name once, while each GUID is listed. An
            // instance without a name of its own is offered under its type's name.
            if (!candidates.contains(name))
                candidates.append(name);
        }
    } else if (kind == QLatin1String("keys") || kind == QLatin1String("secrets")) {
        QString why;
        const QString guid = ResolveInstance(what.value(1), why);
        // A missing or unknown instance is no error: guid, entry and record stay empty in turn,
        // nothing is printed and the status is Success, so the shell just shows no candidates.
        const auto entry = guid.isNull() ? std::nullopt : FindInstanceEntry(guid);
        const auto record = entry ? recordOfType(entry->value(Keys::QelIntegrationName).toString()) : std::nullopt;
        if (record) {
            const QStringList secrets = record->SecretKeys();
            candidates = kind == QLatin1String("secrets") ? secrets : record->SettingsKeys();
            // Secret keys are left out of "keys" because set takes them through --secret, which
            // asks for "secrets" instead.
            if (kind != QLatin1String("secrets"))
                candidates.removeIf([&](const QString &key) { return secrets.contains(key); });
        }
    } else {
        return usage(QStringLiteral("--complete takes types, instances, keys GUID or secrets GUID"));
    }
    // The script splits the output at line ends, so a line break inside a name would turn it into
    // two candidates.
    for (const QString &candidate : std::as_const(candidates))
        out(TerminalSafe(candidate).remove(QLatin1Char('\n')) + QLatin1Char('\n'));
    return Success;
}

void SetWindowsUnavailable(const QString &why)
{
    // Any text that is not null, even an empty one, makes RunCommand refuse the commands that open
    // a window.
    windowsUnavailable() = why;
}

AppKind AppKindFor(const QStringList &arguments)
{
    // The beta flag may stand anywhere, so it is taken out before the search for the command.
    const QStringList args = withoutBetaFlag(arguments);
    // Help needs no application beyond the core, so no display either.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h")))
        return AppKind::Core;
    QString command;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The folder has to be skipped along with the option: in "--profile work settings ID" the
        // first argument without a dash is "work", and taking it for the command would give Core
        // instead of Widgets.
        if (args[i] == QLatin1String("--profile")) {
            ++i;
            continue;
        }
        if (!args[i].startsWith(QLatin1Char('-'))) {
            command = args[i];
            break;
        }
    }
    // With no command or an unknown one Core is enough, since RunCommand then has only text to
    // print.
    const CommandInfo *info = findCommand(command);
    return info ? info->kind : AppKind::Core;
}

int RunCommand(const QStringList &arguments)
{
    // From here on positions in args are counted without the beta flag; whether it was given is
    // asked through HostBetaMode.
    QStringList args = withoutBetaFlag(arguments);
    QString profile;
    // --profile and --quiet may stand before the command.
    bool quietFirst = false;
    bool profileFirst = false;
    // The two may come in either order and more than once; the last --profile counts. The loop
    // ends at the first other argument, so what follows the command is left to its own parser.
    while (!args.isEmpty() && (args.first() == QLatin1String("--profile") || args.first() == QLatin1String("--quiet"))) {
        if (args.first() == QLatin1String("--quiet")) {
            quietFirst = true;
            args.removeFirst();
            continue;
        }
        if (args.size() < 2)
            return usage(QStringLiteral("--profile needs a folder"));
        profile = args[1];
        // Kept apart from the folder's text, because "--profile" with an empty text has to be
        // refused further down, while no --profile at all is fine.
        profileFirst = true;
        args = args.mid(2);
    }
    // The build makes the manual page and the completion script from the command table.
    if (args.size() == 2 && (args.first() == QLatin1String("--write-man-page")
                             || args.first() == QLatin1String("--write-bash-completion"))) {
        // This comes before any profile is opened, so making the two files neither needs nor
        // touches the user's settings.
        QFile file(args[1]);
        const QString text = args.first() == QLatin1String("--write-man-page") ? ManPage() : BashCompletion();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
            return failure(QStringLiteral("could not write %1").arg(args[1]));
        return Success;
    }
    if (!args.isEmpty() && args.first() == QLatin1String("--complete")) {
        Services::setCurrent(OpenProfile(profile));
        // Only the status tells of a refused store here. This branch also returns before the log
        // echo is set up, so the shell asking for candidates gets no log lines from it.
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
            err(programHelp());
            return UsageError;
        }
        out(programHelp());
        return Success;
    }
    // Removing the name leaves just the command's own arguments, so p.positional starts with the
    // first of them.
    const QString command = args.takeFirst();
    const CommandInfo *info = findCommand(command);
    if (!info)
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));

    Parsed p;
    // The error is looked at before help, as parse stops at an error without having read the help
    // option.
    parse(p, args, optionsFor(command));
    if (!p.error.isEmpty())
        return usage(p.error);
    if (p.help) {
        // "Usage: qel " takes 11 characters, so the search from 11 finds the blank after the
        // command's name, and one more is where its arguments begin: 18 for lookup. Continued
        // lines are indented to that column. A command without arguments or options has no such
        // blank, and -1 + 1 gives an indent of 0. The no-break spaces hold each option to its
        // value and turn into plain ones after the wrapping.
        const QString synopsis = QStringLiteral("Usage: ") + synopsisOf(*info, QChar(0xA0));
        QString help = wrapped(synopsis, synopsis.indexOf(QLatin1Char(' '), 11) + 1).replace(QChar(0xA0), QLatin1Char(' '))
            + QStringLiteral("\n\n")
            + wrapped(QLatin1String(info->description), 0) + QLatin1Char('\n');
        // helpText begins with a usage line of its own, which the synopsis above replaces; only
        // what follows its "Options:" heading is kept.
        const QString options = p.parser.helpText().section(QStringLiteral("Options:"), 1);
        out(help + QStringLiteral("\nOptions:") + options + QLatin1Char('\n')
            + wrapped(QStringLiteral("Exit status: ") + exitsOf(*info), 0) + QLatin1Char('\n'));
        return Success;
    }
    // A --profile after the command wins over one before it.
    if (p.parser.isSet(QStringLiteral("profile")))
        profile = p.parser.value(QStringLiteral("profile"));
    const bool profileGiven = profileFirst || p.parser.isSet(QStringLiteral("profile"));
    if (profileGiven && profile.isEmpty())
        return usage(QStringLiteral("--profile needs a folder, not an empty text"));
    // A folder that does not exist yet passes; only something else in its place is refused.
    if (profileGiven && QFileInfo::exists(profile) && !QFileInfo(profile).isDir())
        return usage(QStringLiteral("--profile %1 is not a folder").arg(profile));
    // Declared at this level so that the folder outlives the command: QTemporaryDir removes it
    // when it is destroyed, which happens as RunCommand returns.
    std::unique_ptr<QTemporaryDir> demoFolder;
    // An empty profile can only mean that none was given, since an empty --profile has been
    // refused already. A folder named by the user is therefore used for the demo and kept.
    if (command == QLatin1String("demo") && profile.isEmpty()) {
        demoFolder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("qel-demo-XXXXXX")));
        profile = demoFolder->path();
    }
    // The library's diagnostics otherwise reach only the system log, where a failing
    // server looks like "nothing found".
    if (!quietFirst && !p.parser.isSet(QStringLiteral("quiet")))
        SystemLog::SetEcho([](const QString &line) { err(QStringLiteral("qel: log: %1\n").arg(TerminalSafe(line))); });
    // The echo is set before this, so that log lines written while the profile opens are shown
    // too.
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
    if (info->takesInstance && !p.positional.isEmpty()) {
        QString why;
        const QString guid = ResolveInstance(p.positional.first(), why);
        if (guid.isNull())
            return usage(TerminalSafe(why));
        // The full GUID replaces what was typed, so the command sees the same text for a prefix, a
        // name or a GUID.
        p.positional[0] = guid;
    }
    if (command == QLatin1String("search") && p.parser.isSet(QStringLiteral("source"))
        && p.parser.value(QStringLiteral("source")).toLower() != QLatin1String("all")) {
        QString why;
        const QString guid = ResolveInstance(p.parser.value(QStringLiteral("source")), why);
        if (guid.isNull())
            return usage(QStringLiteral("--source: %1").arg(TerminalSafe(why)));
        // Stays null for "all" and for no --source, so a search can tell one instance from all of
        // them without reading the option again.
        p.resolvedSource = guid;
    }
    // A wrong command line is told as such, display or not.
    if (info->kind == AppKind::Widgets && !windowsUnavailable().isNull()) {
        int status = Success;
        // instanceArgument sets status to the usage error when the GUID is missing, so "qel
        // settings" alone is reported as a wrong command line and not as a missing display.
        if (info->takesInstance && !instanceArgument(p, info->name, status))
            return status;
        return failure(QStringLiteral("the settings window needs a display: %1").arg(windowsUnavailable()));
    }
    // A row with a part has no function here, so the part is asked first; the part gets the
    // command's name as well as the parsed line.
    return info->part ? RunInPart(QLatin1String(info->part), command, p) : info->run(p);
}

QList<QCommandLineOption> optionsFor(const QString &command)
{
    QList<QCommandLineOption> options;
    // An unknown command gives an empty list. RunCommand has turned such a command away before it
    // asks, and the other callers take their names from the table.
    if (const CommandInfo *info = findCommand(command)) {
        for (const OptionInfo &option : info->options) {
            // The third text is what makes QCommandLineOption expect a value; without it the
            // option is a plain flag, and giving it one is a parse error.
            if (option.value)
                options.append({QLatin1String(option.name), QLatin1String(option.description), QLatin1String(option.value)});
            else
                options.append({QLatin1String(option.name), QLatin1String(option.description)});
        }
    }
    return options;
}

} // namespace Qel::Host



#include "host/Commands.h"

#include "host/ContactOutput.h"
#include "host/Profile.h"
#include "host/SettingsWindow.h"

#include "core/IntegrationSettings.h"
#include "core/QelIntegrationViewController.h"
#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "core/Values.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "platform/Terminal.h"
#include "platform/UrlOpener.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cstdio>

namespace Qel::Host {

namespace {

using namespace std::chrono_literals;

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
  show GUID                      an instance's settings, secrets masked
  settings GUID                  the instance's settings window
  lookup NUMBER                  a caller look-up
  search TERM [--source all|GUID] a contact search
  pop NUMBER --index N           look up, then open the Nth contact in its source
  presence --state N --device N [--forwarding] [--dnd] [--message] [--text TEXT]
  demo                           a fresh profile over the sample address book, and a look-up in it

Options on every command:
  --profile DIR   keep everything under DIR (preferences.json, qelintegration.conf, addressbook/);
                  secrets stay in the session's keyring, not in DIR
  --quiet         do not show the library's log lines (qel: log: ...) on standard error
  --help          help for the command

lookup and search exit with 0 when something was found, 1 when nothing, 2 for a usage error.
)";

// A command line as its command's parser read it.
struct Parsed
{
    QCommandLineParser parser;
    QStringList positional;
    bool help = false;
    QString error;
};

int types(Parsed &p);
int instances(Parsed &p);
int add(Parsed &p);
int removeInstance(Parsed &p);
int set(Parsed &p);
int unset(Parsed &p);
int show(Parsed &p);
int settingsWindow(Parsed &p);
int lookup(Parsed &p);
int search(Parsed &p);
int pop(Parsed &p);
int presence(Parsed &p);
int demo(Parsed &p);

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
    {"add", "qel add TYPE [--name NAME]", "Adds an instance of TYPE with a fresh GUID, enabled, and prints the GUID.", AppKind::GuiOffscreen, add},
    {"remove", "qel remove GUID", "Removes the instance's entry, its settings and its secrets.", AppKind::GuiOffscreen, removeInstance},
    {"set", "qel set GUID KEY=VALUE... | qel set GUID --secret KEY",
     "Sets settings of an instance. true and false are stored as booleans, whole numbers as numbers, anything\n"
     "else as text. Secrets are given with --secret KEY and read from standard input (without echo on a terminal).", AppKind::Core, set},
    {"unset", "qel unset GUID KEY...", "Removes settings of an instance (secrets from the credential store).", AppKind::Core,
     unset},
    {"show", "qel show GUID", "Prints the instance's settings with secret values masked.", AppKind::Core, show},
    {"settings", "qel settings GUID", "Opens the instance's settings window (Save, Cancel, Delete).", AppKind::Widgets, settingsWindow},
    {"lookup", "qel lookup NUMBER [--json | --name-only] [--timeout S]",
     "Looks up a caller's number in every configured instance.", AppKind::Core, lookup},
    {"search", "qel search TERM [--source all|GUID] [--json | --name-only] [--timeout S]",
     "Searches the contact sources (all of them, or one instance).", AppKind::Core, search},
    {"pop", "qel pop NUMBER --index N [--timeout S]", "Looks up NUMBER, then opens the Nth contact (from 1) in its source.", AppKind::Gui, pop},
    {"presence", "qel presence --state N --device N [--forwarding] [--dnd] [--message] [--text TEXT]",
     "Pushes the user's availability to the presence integrations.", AppKind::Gui, presence},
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

QList<QCommandLineOption> optionsFor(const QString &command);

// Parses a command's own options; --profile and --help are everywhere.
void parse(Parsed &p, const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    p.parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    p.parser.addOption({QStringLiteral("profile"),
                        QStringLiteral("keep everything under DIR (secrets stay in the session's keyring)"),
                        QStringLiteral("DIR")});
    p.parser.addOption({QStringLiteral("help"), QStringLiteral("help for the command")});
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

// The one GUID argument of `command` and its entry in the instance list; on a
// missing or unknown GUID, `status` is set and nothing is returned.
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

// The settings keys a type's view writes; empty for a type without a view.
QStringList keysOfType(QelIntegration &integration)
{
    const std::unique_ptr<QelIntegrationViewController> view = integration.GetSettingsView(QStringLiteral("keys"), true);
    return view ? view->SettingsKeys() : QStringList{Keys::QelIntegrationName, Keys::QelIntegrationEnabled};
}

int types(Parsed &p)
{
    if (p.parser.isSet(QStringLiteral("keys"))) {
        const QString type = p.parser.value(QStringLiteral("keys"));
        const auto integration = handler()->GetSingleIntegration(type);
        if (!integration)
            return usage(QStringLiteral("unknown type \"%1\"; qel types lists them").arg(type));
        QList<QStringList> rows;
        for (const QString &key : keysOfType(*integration))
            rows.append({key, IntegrationSettings::IsSecretKey(key) ? "yes (qel set GUID --secret KEY)" : "no"});
        out(FormatTable({"Key", "Secret"}, rows));
        return Success;
    }
    const QString hostVersion = p.parser.value(QStringLiteral("host-version"));
    QStringList names = hostVersion.isEmpty() ? handler()->GetIntegrationNames()
                                              : handler()->GetIntegrationNamesByMaxVersion(hostVersion);
    QList<QStringList> rows;
    for (const QString &name : names) {
        const auto integration = handler()->GetSingleIntegration(name);
        if (!integration)
            continue;
        rows.append({name, integration->TypeAddressbookIntegration() ? "contact source" : "presence",
                     integration->TypeMultipleInstances() ? "yes" : "no", integration->TypeIsBeta() ? "yes" : "no",
                     integration->TypeIntegrationVersion()});
    }
    out(FormatTable({"Type", "Kind", "Several instances", "Beta", "Needs host"}, rows));
    return Success;
}

int instances(Parsed &)
{
    QList<QStringList> rows;
    for (const QVariant &value : InstanceEntries()) {
        const QVariantMap entry = value.toMap();
        const QString guid = entry.value(Keys::QelIntegrationID).toString();
        const QString type = entry.value(Keys::QelIntegrationName).toString();
        const auto stored = IntegrationSettings(*Services::current()).Read(guid, false);
        const QString enabled = !stored ? QStringLiteral("not configured")
            : !stored->contains(Keys::QelIntegrationEnabled)
            ? QStringLiteral("no (never saved)")
            : (stored->value(Keys::QelIntegrationEnabled).toBool() ? QStringLiteral("yes") : QStringLiteral("no"));
        const QString registered = handler()->GetSingleIntegration(type) ? QString() : QStringLiteral(" (not registered)");
        rows.append({instanceName(guid, type), type + registered, guid, enabled});
    }
    if (rows.isEmpty()) {
        err(QStringLiteral("qel: no instances configured (add one with qel add TYPE)\n"));
        return Success;
    }
    out(FormatTable({"Name", "Type", "GUID", "Enabled"}, rows));
    return Success;
}

int add(Parsed &p)
{
    if (p.positional.size() != 1)
        return usage(QStringLiteral("add needs exactly one TYPE"));
    // The type as the user typed it, in any case; stored as the type spells itself.
    QString type = p.positional.first();
    for (const QString &name : handler()->GetIntegrationNames()) {
        if (name.compare(type, Qt::CaseInsensitive) == 0)
            type = name;
    }
    const auto integration = handler()->GetSingleIntegration(type);
    if (!integration)
        return usage(QStringLiteral("unknown type \"%1\"; qel types lists them").arg(type));
    if (!integration->TypeMultipleInstances()) {
        for (const QVariant &value : InstanceEntries()) {
            const QVariantMap entry = value.toMap();
            if (entry.value(Keys::QelIntegrationName).toString() == type)
                return failure(QStringLiteral("only one %1 instance can be configured; it is %2")
                                   .arg(type, entry.value(Keys::QelIntegrationID).toString()));
        }
    }
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString name = p.parser.value(QStringLiteral("name"));
    // Store what the type's own view stores for a new instance saved unchanged.
    bool saved = false;
    if (std::unique_ptr<QelIntegrationViewController> view = integration->GetSettingsView(guid, true)) {
        view->view();
        if (!name.isEmpty()) {
            if (QLineEdit *box = view->IntegrationNameBox())
                box->setText(name);
        }
        saved = view->SaveButtonClick();
        if (!saved && view->lastSaveStatus() == IntegrationSettings::WriteStatus::SecretNotSaved) {
            // The instance is there; its secrets can be given once the store is back.
            err(QStringLiteral("qel: the credential store is unavailable: no secret of the new instance was saved\n"));
            saved = true;
        }
    } else {
        saved = IntegrationSettings(*Services::current())
                    .Write(guid, {{Keys::QelIntegrationName, name.isEmpty() ? type : name},
                                  {Keys::QelIntegrationEnabled, true}})
            == IntegrationSettings::WriteStatus::Saved;
    }
    if (!saved || !AppendInstanceEntry({{Keys::QelIntegrationName, type}, {Keys::QelIntegrationID, guid}})) {
        IntegrationSettings(*Services::current()).Remove(guid); // no orphaned settings
        return failure(QStringLiteral("the instance could not be saved to %1 (see the system log)")
                           .arg(Services::current()->preferences->filePath()));
    }
    out(guid + QLatin1Char('\n'));
    return Success;
}

int removeInstance(Parsed &p)
{
    int status = Success;
    const auto entry = instanceArgument(p, "remove", status);
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    const auto integration = handler()->GetSingleIntegration(entry->value(Keys::QelIntegrationName).toString());
    std::unique_ptr<QelIntegrationViewController> view = integration ? integration->GetSettingsView(guid, false) : nullptr;
    const bool removed = view ? view->DeleteButtonClick() : IntegrationSettings(*Services::current()).Remove(guid);
    if (!removed || !RemoveInstanceEntry(guid))
        return failure(QStringLiteral("the instance could not be removed from %1 (see the system log)")
                           .arg(Services::current()->preferences->filePath()));
    return Success;
}

int set(Parsed &p)
{
    const QString secretKey = p.parser.value(QStringLiteral("secret"));
    if (p.positional.isEmpty())
        return usage(QStringLiteral("set needs a GUID"));
    const QString guid = p.positional.first();
    const QStringList assignments = p.positional.mid(1);
    if (secretKey.isEmpty() && assignments.isEmpty())
        return usage(QStringLiteral("set needs KEY=VALUE or --secret KEY"));
    if (!FindInstanceEntry(guid))
        return usage(QStringLiteral("no instance %1 (qel instances lists them)").arg(guid));

    IntegrationSettings settings(*Services::current());
    QVariantMap values;
    for (const QString &assignment : assignments) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return usage(QStringLiteral("\"%1\" is not KEY=VALUE").arg(assignment));
        const QString key = assignment.left(eq);
        if (IntegrationSettings::IsSecretKey(key))
            return usage(QStringLiteral("%1 is a secret: give it with --secret %1, not on the command line").arg(key));
        const QString text = assignment.mid(eq + 1);
        if (key == Keys::QelIntegrationURL || key == Keys::QelIntegrationAccountURL) {
            const QUrl url(text);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return usage(QStringLiteral("%1 must be an absolute http or https address, such as https://crm.example.com/; "
                                            "\"%2\" is not")
                                 .arg(key, text));
            values.insert(key, text);
            continue;
        }
        if (key == Keys::QelIntegrationEnabled) {
            static const QStringList yes{"true", "yes", "on", "1"};
            static const QStringList no{"false", "no", "off", "0"};
            if (!yes.contains(text.toLower()) && !no.contains(text.toLower()))
                return usage(QStringLiteral("%1 takes true or false (yes/no, on/off, 1/0)").arg(key));
            values.insert(key, yes.contains(text.toLower()));
            continue;
        }
        values.insert(key, typedValue(text));
    }
    // Keys of the host's own are kept, but a key the type never reads is most often a typo.
    if (const auto integration = handler()->GetSingleIntegration(FindInstanceEntry(guid)->value(Keys::QelIntegrationName).toString())) {
        const QStringList known = keysOfType(*integration);
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (!known.contains(it.key()))
                err(QStringLiteral("qel: warning: %1 does not use %2 (stored all the same); its keys are %3\n")
                        .arg(integration->TypeIntegrationName(), it.key(), known.join(QStringLiteral(", "))));
        }
    }
    if (!secretKey.isEmpty()) {
        if (!IntegrationSettings::IsSecretKey(secretKey))
            return usage(QStringLiteral("%1 is not a secret key (%2)")
                             .arg(secretKey, IntegrationSettings::SecretKeys().join(QStringLiteral(", "))));
        const std::optional<QString> secret = Terminal::ReadSecretLine(QStringLiteral("%1: ").arg(secretKey));
        if (!secret)
            return failure(QStringLiteral("no value for %1 on standard input").arg(secretKey));
        values.insert(secretKey, *secret);
    }
    // Only the keys given are written, over what is stored at that moment.
    switch (settings.Merge(guid, values)) {
    case IntegrationSettings::WriteStatus::Saved:
        return Success;
    case IntegrationSettings::WriteStatus::SecretNotSaved:
        return failure(QStringLiteral("the credential store is unavailable: the secret was not saved (the other "
                                      "settings were)"));
    case IntegrationSettings::WriteStatus::NotSaved:
        break;
    }
    return failure(QStringLiteral("the settings could not be saved to %1 (see the system log)")
                       .arg(Services::current()->preferences->filePath()));
}

int unset(Parsed &p)
{
    if (p.positional.size() < 2)
        return usage(QStringLiteral("unset needs a GUID and at least one KEY"));
    const QString guid = p.positional.first();
    if (!FindInstanceEntry(guid))
        return usage(QStringLiteral("no instance %1 (qel instances lists them)").arg(guid));
    if (!IntegrationSettings(*Services::current()).Unset(guid, p.positional.mid(1)))
        return failure(QStringLiteral("the settings could not be changed in %1 (see the log lines above)")
                           .arg(Services::current()->preferences->filePath()));
    return Success;
}

int show(Parsed &p)
{
    int status = Success;
    const auto entry = instanceArgument(p, "show", status);
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    out(QStringLiteral("%1 (%2)\n").arg(guid, entry->value(Keys::QelIntegrationName).toString()));
    const auto stored = IntegrationSettings(*Services::current()).Read(guid);
    if (!stored) {
        out(QStringLiteral("  no settings stored\n"));
        return Success;
    }
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        const QString value = IntegrationSettings::IsSecretKey(it.key()) ? QStringLiteral("********")
                                                                        : FormatValue(it.value());
        out(QStringLiteral("  %1 = %2\n").arg(TerminalSafe(it.key()), TerminalSafe(value)));
    }
    return Success;
}

int settingsWindow(Parsed &p)
{
    int status = Success;
    const auto entry = instanceArgument(p, "settings", status);
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    const QString type = entry->value(Keys::QelIntegrationName).toString();
    const auto integration = handler()->GetSingleIntegration(type);
    if (!integration)
        return failure(QStringLiteral("type %1 is not registered").arg(type));
    std::unique_ptr<QelIntegrationViewController> view = integration->GetSettingsView(guid, false);
    if (!view)
        return failure(QStringLiteral("%1 has no settings view").arg(type));
    SettingsWindow window(std::move(view), guid, QStringLiteral("%1 — %2").arg(instanceName(guid, type), type));
    const int result = window.exec();
    out(result == SettingsWindow::Deleted ? QStringLiteral("deleted\n")
                                          : (result == QDialog::Accepted ? QStringLiteral("saved\n")
                                                                         : QStringLiteral("cancelled\n")));
    return Success;
}

// Collects the deliveries of one request and reports each as it arrives.
class Collector : public ContactResultDelegate
{
public:
    explicit Collector(QString request) : m_request(std::move(request)) { m_clock.start(); }

    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &integrationUUID) override
    {
        if (identifier != m_request)
            return;
        const qint64 ms = m_clock.elapsed();
        const QString name = instanceName(integrationUUID, source);
        err(QStringLiteral("qel: %1 answered with %2 after %3 ms\n")
                .arg(TerminalSafe(name), contacts ? QStringLiteral("%1 contact(s)").arg(contacts->size()) : QStringLiteral("nothing"))
                .arg(ms));
        QMutexLocker lock(&m_mutex);
        m_answered.insert(integrationUUID);
        if (contacts) {
            for (const Contact &contact : *contacts)
                m_found.append({contact, integrationUUID, source, name});
        }
    }
    QList<FoundContact> found() const
    {
        QMutexLocker lock(&m_mutex);
        return m_found;
    }
    bool answered(const QString &guid) const
    {
        QMutexLocker lock(&m_mutex);
        return m_answered.contains(guid);
    }

private:
    const QString m_request;
    QElapsedTimer m_clock;
    mutable QMutex m_mutex;
    QList<FoundContact> m_found;
    QSet<QString> m_answered;
};

// Says before a request what will make an instance find nothing: no settings, the
// instance switched off, keys its type needs left unset, an address-book folder that
// is not there. The library itself stays silent about most of these.
void warnAboutConfiguration(const QVariantList &entries, bool lookup, const QString &source)
{
    bool addressBookChecked = false;
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        const QString guid = entry.value(Keys::QelIntegrationID).toString();
        const QString type = entry.value(Keys::QelIntegrationName).toString();
        const auto integration = handler()->GetSingleIntegration(type);
        if (!integration || !integration->TypeAddressbookIntegration())
            continue;
        if (!lookup && source.toLower() != QLatin1String("all") && source != guid)
            continue;
        const QString name = TerminalSafe(instanceName(guid, type));
        const auto stored = IntegrationSettings(*Services::current()).Read(guid);
        if (!stored) {
            err(QStringLiteral("qel: warning: %1 (%2) has no settings; it finds nothing (qel types --keys %2)\n").arg(name, type));
            continue;
        }
        if (!Values::BoolValue(stored->value(Keys::QelIntegrationEnabled))) {
            err(QStringLiteral("qel: warning: %1 (%2) is disabled; it finds nothing\n").arg(name, type));
            continue;
        }
        QStringList missing;
        // An empty secret may be meant (a password-less account); an empty address is not.
        for (const QString &key : keysOfType(*integration)) {
            if (key == Keys::QelIntegrationName || key == Keys::QelIntegrationEnabled)
                continue;
            if (!stored->contains(key) || (!IntegrationSettings::IsSecretKey(key) && stored->value(key).toString().isEmpty()))
                missing.append(key);
        }
        if (!missing.isEmpty())
            err(QStringLiteral("qel: warning: %1 (%2) has no value for %3; it finds nothing until they are set\n")
                    .arg(name, type, missing.join(QStringLiteral(", "))));
        if (type == QLatin1String("OS X Contacts") && !addressBookChecked) {
            addressBookChecked = true;
            const QString folder = Services::current()->config.addressBookDirectory;
            if (!QFileInfo(folder).isDir())
                err(QStringLiteral("qel: warning: the address book folder %1 does not exist ([addressbook] directory in "
                                   "the installation configuration names another)\n")
                        .arg(TerminalSafe(folder)));
        }
    }
}

// Runs one look-up or search until its work is finished or the time-out passes.
// The collector is leaked on a time-out: queued work may still deliver to it.
Collector *runRequest(bool lookup, const QString &text, const QString &source, int timeoutSeconds)
{
    const QString request = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto *collector = new Collector(request);
    const QVariantList entries = InstanceEntries();
    warnAboutConfiguration(entries, lookup, source);
    if (lookup)
        handler()->FindIntegrationContactsByTelephoneNumber(text, request, collector);
    else
        handler()->FindIntegrationsWithGeneralSearchTerm(text, source, request, collector);

    QEventLoop loop;
    bool timedOut = false;
    RequestTracker::WhenFinished(request, &loop, [&loop] { loop.quit(); });
    QTimer::singleShot(std::chrono::seconds(timeoutSeconds), &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();

    if (timedOut) {
        QString blocking;
        for (const QVariant &value : entries) {
            const QVariantMap entry = value.toMap();
            const QString guid = entry.value(Keys::QelIntegrationID).toString();
            const QString type = entry.value(Keys::QelIntegrationName).toString();
            const auto integration = handler()->GetSingleIntegration(type);
            if (!integration || !integration->TypeAddressbookIntegration())
                continue;
            if (!lookup && source.toLower() != QLatin1String("all") && source != guid)
                continue;
            if (collector->answered(guid))
                continue;
            const QString name = TerminalSafe(instanceName(guid, type));
            // The queue runs one instance at a time: the first one still silent holds
            // the rest behind it.
            if (blocking.isNull()) {
                blocking = name;
                err(QStringLiteral("qel: no answer from %1 (%2, %3) within %4 s\n").arg(name, type, guid).arg(timeoutSeconds));
            } else {
                err(QStringLiteral("qel: %1 (%2, %3) did not start: queued behind %4\n").arg(name, type, guid, blocking));
            }
        }
    }
    return collector;
}

int timeoutOf(Parsed &p, int &seconds)
{
    seconds = 10;
    if (p.parser.isSet(QStringLiteral("timeout"))) {
        bool ok = false;
        seconds = p.parser.value(QStringLiteral("timeout")).toInt(&ok);
        if (!ok || seconds <= 0)
            return usage(QStringLiteral("--timeout needs a positive number of seconds"));
    }
    return Success;
}

int lookupOrSearch(Parsed &p, bool lookup)
{
    if (p.positional.size() != 1)
        return usage(lookup ? QStringLiteral("lookup needs exactly one NUMBER") : QStringLiteral("search needs exactly one TERM"));
    int seconds = 0;
    if (const int status = timeoutOf(p, seconds))
        return status;
    const bool json = p.parser.isSet(QStringLiteral("json"));
    const bool nameOnly = p.parser.isSet(QStringLiteral("name-only"));
    if (json && nameOnly)
        return usage(QStringLiteral("--json and --name-only exclude each other"));
    if (p.positional.first().trimmed().isEmpty())
        return usage(lookup ? QStringLiteral("lookup needs a NUMBER, not an empty text")
                            : QStringLiteral("search needs a TERM, not an empty text"));
    const QString source = lookup ? QString() : p.parser.value(QStringLiteral("source"));
    if (!source.isEmpty() && source.toLower() != QLatin1String("all") && !FindInstanceEntry(source))
        return usage(QStringLiteral("--source %1 is neither \"all\" nor a configured instance (qel instances lists them)")
                         .arg(source));
    const Collector *collector =
        runRequest(lookup, p.positional.first(), source.isEmpty() ? QStringLiteral("all") : source, seconds);
    const QList<FoundContact> found = collector->found();
    if (json)
        out(FormatJsonLines(found));
    else if (nameOnly)
        out(BestDisplayName(found).isEmpty() ? QString() : BestDisplayName(found) + QLatin1Char('\n'));
    else if (!found.isEmpty())
        out(FormatContactTable(found));
    if (found.isEmpty())
        err(QStringLiteral("qel: nothing found\n"));
    return found.isEmpty() ? NothingFound : Found;
}

int lookup(Parsed &p)
{
    return lookupOrSearch(p, true);
}

int search(Parsed &p)
{
    return lookupOrSearch(p, false);
}

int pop(Parsed &p)
{
    if (p.positional.size() != 1)
        return usage(QStringLiteral("pop needs exactly one NUMBER"));
    bool ok = false;
    const int index = p.parser.value(QStringLiteral("index")).toInt(&ok);
    if (!ok || index < 1)
        return usage(QStringLiteral("pop needs --index N, counting from 1"));
    int seconds = 0;
    if (const int status = timeoutOf(p, seconds))
        return status;
    const QList<FoundContact> found = runRequest(true, p.positional.first(), QString(), seconds)->found();
    if (index > found.size())
        return failure(QStringLiteral("found %1 contact(s); there is no contact %2").arg(found.size()).arg(index));
    const FoundContact &chosen = found[index - 1];
    QelIntegration *integration = chosen.contact.INTERNALIntegrationFoundIn();
    if (!integration)
        return failure(QStringLiteral("contact %1 does not say which integration found it").arg(index));
    // Every URL the integration opens is shown, then handed to the desktop's opener.
    int opened = 0;
    int refused = 0;
    Services::current()->openUrl = [&](const QUrl &url) {
        out(QStringLiteral("qel: opening %1\n").arg(url.toString()));
        const UrlOpener::Result result = UrlOpener::Open(url);
        if (result.opened) {
            ++opened;
        } else {
            ++refused;
            err(QStringLiteral("qel: nothing opened %1: %2\n").arg(url.toString(), result.detail));
        }
        return result.opened;
    };
    out(QStringLiteral("qel: popping %1 (%2)\n").arg(TerminalSafe(chosen.contact.ContactStr()), TerminalSafe(chosen.instanceName)));
    integration->PopContact(chosen.contact, chosen.contact.INTERNALIntegrationUUID());
    if (opened > 0)
        return Success;
    if (refused == 0)
        err(QStringLiteral("qel: %1 opened nothing for this contact\n").arg(chosen.instanceName));
    return Failure;
}

int presence(Parsed &p)
{
    bool stateOk = false;
    bool deviceOk = false;
    const int state = p.parser.value(QStringLiteral("state")).toInt(&stateOk);
    const int device = p.parser.value(QStringLiteral("device")).toInt(&deviceOk);
    if (!stateOk || !deviceOk)
        return usage(QStringLiteral("presence needs --state N and --device N (whole numbers)"));
    handler()->SetAvailabilityState(state, device, p.parser.isSet(QStringLiteral("forwarding")),
                                    p.parser.isSet(QStringLiteral("dnd")), p.parser.isSet(QStringLiteral("message")));
    if (p.parser.isSet(QStringLiteral("text")))
        handler()->SetAvailabilityText(p.parser.value(QStringLiteral("text")));
    // Presence work runs on the handler's queue; let it finish (lamps and scripts
    // may also need the event loop for a moment).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (handler()->DispatchQueue().waitUntilIdle(0ms))
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    return Success;
}

// The number the demo looks up: stored in the sample as "+44 1632 960001".
const char *const kDemoNumber = "+44 (1632) 960-001";

int demo(Parsed &)
{
    const QString folder = QFileInfo(Services::current()->preferences->filePath()).absolutePath();
    const QString addressBook = Services::current()->config.addressBookDirectory;
    if (!InstanceEntries().isEmpty() || QDir(addressBook).exists())
        return failure(QStringLiteral("the demo needs a fresh profile; %1 is in use").arg(folder));
    // The sample address book ships inside the library; the demo works on a copy.
    QDir().mkpath(addressBook);
    int files = 0;
    QDirIterator it(QStringLiteral(":/QelIntegration/sample-addressbook"), {QStringLiteral("*.vcf")}, QDir::Files);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(addressBook).filePath(QFileInfo(source).fileName());
        if (!QFile::copy(source, target))
            return failure(QStringLiteral("could not copy the sample address book to %1").arg(addressBook));
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ++files;
    }
    out(QStringLiteral("qel: profile %1 with the sample address book (%2 vCard files)\n").arg(folder).arg(files));
    Parsed added;
    parse(added, {QStringLiteral("OS X Contacts")}, optionsFor(QStringLiteral("add")));
    out(QStringLiteral("qel: added an OS X Contacts instance: "));
    if (const int status = add(added))
        return status;
    out(QStringLiteral("qel: looking up %1\n").arg(QLatin1String(kDemoNumber)));
    Parsed lookup;
    parse(lookup, {QString::fromLatin1(kDemoNumber)}, optionsFor(QStringLiteral("lookup")));
    return lookupOrSearch(lookup, true);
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
    if (command == QLatin1String("lookup"))
        return {json, nameOnly, timeout};
    if (command == QLatin1String("search"))
        return {json, nameOnly, timeout,
                {QStringLiteral("source"), QStringLiteral("all, or one instance GUID"), QStringLiteral("SOURCE")}};
    if (command == QLatin1String("pop"))
        return {timeout, {QStringLiteral("index"), QStringLiteral("the contact to open, from 1"), QStringLiteral("N")}};
    if (command == QLatin1String("presence"))
        return {{QStringLiteral("state"), QStringLiteral("availability state"), QStringLiteral("N")},
                {QStringLiteral("device"), QStringLiteral("device state"), QStringLiteral("N")},
                {QStringLiteral("forwarding"), QStringLiteral("calls are forwarded")},
                {QStringLiteral("dnd"), QStringLiteral("do not disturb")},
                {QStringLiteral("message"), QStringLiteral("a message is waiting")},
                {QStringLiteral("text"), QStringLiteral("the status text"), QStringLiteral("TEXT")}};
    return {};
}

// Options that take the next argument as their value.
bool takesValue(const QString &argument)
{
    static const QStringList options{"--profile", "--name",  "--host-version", "--keys", "--secret", "--timeout",
                                     "--source",  "--index", "--state",        "--device", "--text"};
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
        ".SH EXIT STATUS\nlookup and search exit with 0 when something was found and 1 when nothing was; every "
        "command exits with 1 on a failure and 2 on a usage error.\n"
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
    QString script = QStringLiteral("# bash completion for qel, made from its command table\n"
                                    "_qel()\n{\n"
                                    "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" command=\"\" i\n"
                                    "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                                    "        case \"${COMP_WORDS[i]}\" in\n"
                                    "            --profile) ((i++)) ;;\n"
                                    "            -*) ;;\n"
                                    "            *) command=\"${COMP_WORDS[i]}\"; break ;;\n"
                                    "        esac\n"
                                    "    done\n"
                                    "    if [[ -z $command ]]; then\n"
                                    "        COMPREPLY=($(compgen -W \"%1 --profile --quiet --help --version -BETA\" -- \"$cur\"))\n"
                                    "        return\n"
                                    "    fi\n"
                                    "    case \"$command\" in\n")
                         .arg(names.join(QLatin1Char(' ')));
    for (const CommandInfo &info : kCommands) {
        QStringList options{QStringLiteral("--profile"), QStringLiteral("--quiet"), QStringLiteral("--help")};
        for (const QCommandLineOption &option : optionsFor(QLatin1String(info.name)))
            options.append(QStringLiteral("--") + option.names().first());
        script += QStringLiteral("        %1) COMPREPLY=($(compgen -W \"%2\" -- \"$cur\")) ;;\n")
                      .arg(QLatin1String(info.name), options.join(QLatin1Char(' ')));
    }
    script += QStringLiteral("    esac\n}\ncomplete -F _qel qel\n");
    return script;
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
    if (!args.isEmpty() && args.first() == QLatin1String("--version")) {
        out(QStringLiteral("qel (QelIntegration) %1\n").arg(QelIntegrationsHandler::LibraryVersion()));
        return Success;
    }
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        out(QString::fromLatin1(kProgramHelp));
        return args.isEmpty() ? UsageError : Success;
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
    return info->run(p);
}

} // namespace Qel::Host



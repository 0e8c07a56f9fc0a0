#include "host/Commands.h"
#include "host/CommandSupport.h"

#include "host/ContactOutput.h"
#include "host/Profile.h"

#include "core/IntegrationSettings.h"
#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SourceFailureDelegate.h"
#include "core/SettingsKeys.h"
#include "core/Values.h"
#include "platform/Services.h"
#include "platform/addressbook/AddressBook.h"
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

#include <algorithm>
#include <cstdio>
namespace Qel::Host {

using namespace std::chrono_literals;

namespace {

// Collects the deliveries of one request and reports each as it arrives.
class Collector : public ContactResultDelegate, public SourceFailureDelegate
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
    bool anyFound() const
    {
        QMutexLocker lock(&m_mutex);
        return !m_found.isEmpty();
    }
    // An instance's operation failed: said at once, and counted.
    void HandleSourceFailure(const QString &identifier, const QString &integrationUUID, const QString &reason) override
    {
        if (identifier != m_request)
            return;
        const auto known = m_instances.value(integrationUUID, {integrationUUID, QStringLiteral("?")});
        err(QStringLiteral("qel: %1 (%2) failed: %3\n").arg(TerminalSafe(known.first), known.second, TerminalSafe(reason)));
        QMutexLocker lock(&m_mutex);
        m_failed.insert(integrationUUID);
    }
    bool anyFailed() const
    {
        QMutexLocker lock(&m_mutex);
        return !m_failed.isEmpty();
    }
    // The instances the request reaches (GUID: name and type), set before it is sent.
    void expect(QHash<QString, std::pair<QString, QString>> instances)
    {
        m_instances = std::move(instances);
        m_expected = QSet<QString>(m_instances.keyBegin(), m_instances.keyEnd());
    }
    // The request ended: an instance that neither delivered nor failed by then ended
    // its part cleanly without a delivery (Salesforce finding no one does), and has
    // answered.
    void ended()
    {
        QMutexLocker lock(&m_mutex);
        m_answered.unite(m_expected);
    }
    bool allAnswered() const
    {
        QMutexLocker lock(&m_mutex);
        return m_answered.contains(m_expected);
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
    QSet<QString> m_failed;
    QSet<QString> m_expected;
    QHash<QString, std::pair<QString, QString>> m_instances;
};

// An instance a request reaches: a contact source of a registered type that the
// source argument selects (a look-up reaches them all).
struct Reached
{
    QString guid;
    QString type;
    IntegrationTypeRecord record;
};

QList<Reached> reachedBy(const QVariantList &entries, bool lookup, const QString &source)
{
    QList<Reached> reached;
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        const QString guid = entry.value(Keys::QelIntegrationID).toString();
        const QString type = entry.value(Keys::QelIntegrationName).toString();
        const auto record = recordOfType(type);
        if (!record || !record->addressBook)
            continue;
        if (!lookup && source.toLower() != QLatin1String("all") && source != guid)
            continue;
        reached.append({guid, type, *record});
    }
    return reached;
}

// Says, as a request starts, what will make an instance find nothing: no settings, the
// instance switched off, keys its type needs left unset, an address-book folder that
// is not there. The library itself stays silent about most of these.
void warnAboutConfiguration(const QVariantList &entries, bool lookup, const QString &source)
{
    bool addressBookChecked = false;
    for (const auto &[guid, type, record] : reachedBy(entries, lookup, source)) {
        const QString name = TerminalSafe(instanceName(guid, type));
        // The credential store is asked only for a type that keeps secrets.
        const QStringList keys = record.SettingsKeys();
        const QStringList secrets = record.SecretKeys();
        const bool withSecrets = !secrets.isEmpty();
        const auto stored = IntegrationSettings(*Services::current()).ReadWithStatus(guid, withSecrets);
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
        for (const QString &key : keys) {
            if (key == Keys::QelIntegrationName || key == Keys::QelIntegrationEnabled)
                continue;
            if (!stored->contains(key) || (!secrets.contains(key) && stored->value(key).toString().isEmpty()))
                missing.append(key);
        }
        // Secrets the store could not be asked for are not the user's omission.
        if (withSecrets && stored.storeUnreachable) {
            const qsizetype before = missing.size();
            missing.removeIf([&](const QString &key) { return secrets.contains(key); });
            if (missing.size() != before)
                err(QStringLiteral("qel: warning: the credential store is unreachable (no keyring answered on the Secret "
                                   "Service): the secrets of %1 (%2) cannot be read\n")
                        .arg(name, type));
        }
        if (!missing.isEmpty())
            err(QStringLiteral("qel: warning: %1 (%2) has no value for %3; it finds nothing until they are set\n")
                    .arg(name, type, missing.join(QStringLiteral(", "))));
        if (type == QLatin1String("OS X Contacts") && !addressBookChecked) {
            addressBookChecked = true;
            const QString folder = Services::current()->config.addressBookDirectory;
            if (const auto &book = Services::current()->addressBook; (!book || !book->readsFeed()) && !QFileInfo(folder).isDir())
                err(QStringLiteral("qel: warning: the address book folder %1 does not exist ([addressbook] directory in "
                                   "the installation configuration names another)\n")
                        .arg(TerminalSafe(folder)));
        }
    }
}

// Runs one look-up or search until its work is finished or the time-out passes.
// The collector is leaked on a time-out: queued work may still deliver to it.
Collector *runRequest(bool lookup, const QString &text, const QString &source, int timeoutSeconds, bool first = false)
{
    const QString request = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto *collector = new Collector(request);
    const QVariantList entries = InstanceEntries();
    const QList<Reached> reached = reachedBy(entries, lookup, source);
    // Names and types by GUID, taken now: the reports come on the handler's queues.
    QHash<QString, std::pair<QString, QString>> instances;
    for (const auto &[guid, type, record] : reached)
        instances.insert(guid, {instanceName(guid, type), type});
    collector->expect(std::move(instances));
    if (lookup)
        handler()->FindIntegrationContactsByTelephoneNumber(text, request, collector);
    else
        handler()->FindIntegrationsWithGeneralSearchTerm(text, source, request, collector);
    // While the sources work: the warnings may ask the credential store, which must not
    // hold back a source that needs none.
    warnAboutConfiguration(entries, lookup, source);
    QEventLoop loop;
    bool timedOut = false;
    RequestTracker::WhenFinished(request, &loop, [&loop, collector] {
        collector->ended();
        loop.quit();
    });
    QTimer::singleShot(std::chrono::seconds(timeoutSeconds), &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // --first: the name as soon as one instance has it, whatever the others do.
    QTimer firstFound;
    if (first) {
        QObject::connect(&firstFound, &QTimer::timeout, &loop, [&] {
            if (collector->anyFound())
                loop.quit();
        });
        firstFound.start(2);
    }
    loop.exec();
    if (first && collector->anyFound())
        return collector;

    // Known only once the address book has looked: a folder that holds nothing to read.
    const bool addressBook = std::any_of(reached.cbegin(), reached.cend(),
                                         [](const Reached &r) { return r.type == QLatin1String("OS X Contacts"); });
    if (const auto services = Services::current(); addressBook && services->addressBook && !services->addressBook->readsFeed()
        && services->addressBook->holdsNoCardFile())
        err(QStringLiteral("qel: warning: the address book folder %1 holds no vCard file, nor do its subfolders\n")
                .arg(TerminalSafe(services->config.addressBookDirectory)));

    if (timedOut) {
        // A queue runs one instance at a time: the first one still silent on it holds
        // the rest of that queue behind it (every instance's, or its type's own).
        const bool perType = handler()->QueueMode() == QelIntegrationsHandler::Queues::PerType;
        QHash<QString, QString> blocking; // by queue: the type, or "" for the one queue
        for (const auto &[guid, type, record] : reached) {
            if (collector->answered(guid))
                continue;
            const QString name = TerminalSafe(instanceName(guid, type));
            const QString queue = perType ? type : QString();
            if (!blocking.contains(queue)) {
                blocking.insert(queue, name);
                err(QStringLiteral("qel: no answer from %1 (%2, %3) within %4 s\n").arg(name, type, guid).arg(timeoutSeconds));
            } else {
                err(QStringLiteral("qel: %1 (%2, %3) did not start: queued behind %4\n").arg(name, type, guid, blocking[queue]));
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

} // namespace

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
    const QString source = lookup ? QString()
                                  : (p.resolvedSource.isNull() ? p.parser.value(QStringLiteral("source")) : p.resolvedSource);
    if (!source.isEmpty() && source.toLower() != QLatin1String("all") && !FindInstanceEntry(source))
        return usage(QStringLiteral("--source %1 is neither \"all\" nor a configured instance (qel instances lists them)")
                         .arg(source));
    if (lookup) {
        const InstallationConfig &config = Services::current()->config;
        err(config.numbersRegion.isEmpty()
                ? QStringLiteral("qel: no region for numbers without a country code: a leading 00 is read as the "
                                 "international prefix, other numbers without + are compared by their digits only "
                                 "([numbers] defaultRegion sets one)\n")
                : QStringLiteral("qel: numbers without a country code are read as %1 (from %2)\n")
                      .arg(config.numbersRegion, config.numbersRegionSource));
    }
    const bool first = p.parser.isSet(QStringLiteral("first"));
    const Collector *collector =
        runRequest(lookup, p.positional.first(), source.isEmpty() ? QStringLiteral("all") : source, seconds, first);
    const QList<FoundContact> found = collector->found();
    if (json)
        out(FormatJsonLines(found));
    else if (nameOnly)
        out(BestDisplayName(found).isEmpty() ? QString() : BestDisplayName(found) + QLatin1Char('\n'));
    else if (!found.isEmpty())
        out(FormatContactTable(found));
    if (!found.isEmpty())
        return Found;
    // A dead source and an unknown caller look different to a script.
    if (collector->anyFailed() || !collector->allAnswered()) {
        err(QStringLiteral("qel: nothing found, and not every instance could answer\n"));
        return SourcesFailed;
    }
    err(QStringLiteral("qel: nothing found\n"));
    return NothingFound;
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
    bool ok = !p.parser.isSet(QStringLiteral("index"));
    int index = ok ? 0 : p.parser.value(QStringLiteral("index")).toInt(&ok);
    if (!ok || (p.parser.isSet(QStringLiteral("index")) && index < 1))
        return usage(QStringLiteral("pop needs --index N, counting from 1"));
    int seconds = 0;
    if (const int status = timeoutOf(p, seconds))
        return status;
    const QList<FoundContact> found = runRequest(true, p.positional.first(), QString(), seconds)->found();
    // Without --index, the one contact found is the one meant; with more, say which.
    if (index == 0) {
        if (found.isEmpty())
            return failure(QStringLiteral("found no contact to pop"));
        if (found.size() > 1)
            return usage(QStringLiteral("found %1 contacts: pop needs --index N to choose one").arg(found.size()));
        index = 1;
    }
    if (index > found.size())
        return failure(QStringLiteral("found %1 contact(s); there is no contact %2").arg(found.size()).arg(index));
    const FoundContact &chosen = found[index - 1];
    QelIntegration *integration = chosen.contact.INTERNALIntegrationFoundIn();
    if (!integration)
        return failure(QStringLiteral("contact %1 does not say which integration found it").arg(index));
    // Every URL the integration opens is shown, then handed to the desktop's opener.
    int refused = 0;
    Services::current()->openUrl = [&](const QUrl &url) {
        out(QStringLiteral("qel: opening %1\n").arg(TerminalSafe(url.toString())));
        const UrlOpener::Result result = UrlOpener::Open(url);
        if (!result.opened) {
            ++refused;
            err(QStringLiteral("qel: nothing opened %1: %2\n").arg(TerminalSafe(url.toString()), TerminalSafe(result.detail)));
        }
        return result.opened;
    };
    out(QStringLiteral("qel: popping %1 (%2)\n").arg(TerminalSafe(chosen.contact.ContactStr()), TerminalSafe(chosen.instanceName)));
    if (integration->PopContact(chosen.contact, chosen.contact.INTERNALIntegrationUUID()))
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
    int hold = 0;
    if (p.parser.isSet(QStringLiteral("hold"))) {
        bool ok = false;
        hold = p.parser.value(QStringLiteral("hold")).toInt(&ok);
        if (!ok || hold <= 0)
            return usage(QStringLiteral("--hold needs a positive number of seconds"));
    }
    // The availability states the presence integrations tell apart; any other would
    // only act as 0 does.
    if (state < 0 || state > 2)
        return usage(QStringLiteral("--state takes 0 (neither), 1 (available) or 2 (busy)"));
    handler()->SetAvailabilityState(state, device, p.parser.isSet(QStringLiteral("forwarding")),
                                    p.parser.isSet(QStringLiteral("dnd")), p.parser.isSet(QStringLiteral("message")));
    if (p.parser.isSet(QStringLiteral("text")))
        handler()->SetAvailabilityText(p.parser.value(QStringLiteral("text")));
    // Presence work runs on the handler's queues; let it finish (lamps and scripts
    // may also need the event loop for a moment).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (handler()->WaitUntilIdle(0ms))
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    // A user without a softphone keeps the process (and so the lamp's keep-alive)
    // running for a while.
    if (hold > 0) {
        QEventLoop holding;
        QTimer::singleShot(std::chrono::seconds(hold), &holding, &QEventLoop::quit);
        holding.exec();
    }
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

} // namespace Qel::Host

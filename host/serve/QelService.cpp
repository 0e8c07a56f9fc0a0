/*
 * Serves look-ups, searches, contact pops and availability changes to D-Bus callers, and look-ups
 * to the host itself. start() checks the input, stores a Request and passes its id to the handler;
 * contacts and failures come back under that id and are queued to this object's thread, because
 * m_requests has no lock. finished() then answers the callers still waiting, announces the end and
 * lets trim() drop old requests. The synchronous methods are the same requests with a delayed
 * D-Bus reply.
 */
#include "host/serve/QelService.h"

#include "host/CommandSupport.h"
#include "host/Profile.h"

#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

namespace Qel::Host {

namespace {

// A pop may log in to a server: it runs on a worker, and `done` hears whether it opened.
void popOnWorker(const FoundContact &chosen, std::function<void(bool)> done)
{
    // The contact is captured by copy, so the request it came from may be trimmed meanwhile.
    // `done` runs on the worker thread and must not touch the service's members; it hears false
    // when the contact has no integration.
    QThreadPool::globalInstance()->start([chosen, done = std::move(done)] {
        QelIntegration *integration = chosen.contact.INTERNALIntegrationFoundIn();
        done(integration && integration->PopContact(chosen.contact, chosen.contact.INTERNALIntegrationUUID()));
    });
}

} // namespace

QelService::QelService(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Without this registration the contact lists could not be marshalled into D-Bus signals and
    // replies.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

void QelService::HandleSourceFailure(const QString &identifier, const QString &integrationUUID, const QString &reason)
{
    // From the handler's queue: a bus signal on the main thread.
    QMetaObject::invokeMethod(
        this,
        [this, identifier, integrationUUID, reason] {
            const auto entry = FindInstanceEntry(integrationUUID);
            const QString type = entry ? entry->value(Keys::QelIntegrationName).toString() : QString();
            const QString name = instanceName(integrationUUID, type);
            if (Request *request = find(identifier))
                request->failures.append(QStringLiteral("%1 failed: %2").arg(name, reason));
            // Sent even when the request is no longer kept; only the record of the failure needs
            // it.
            emit SourceFailed(identifier, integrationUUID, name, reason);
        },
        Qt::QueuedConnection);
}

QString QelService::StartLookup(const QString &number)
{
    // The last argument marks the request as the host's own, which keeps it out of the limit on
    // open bus requests.
    return start(true, number, QString(), false);
}

QList<FoundContact> QelService::FoundBy(const QString &request)
{
    // An unknown or trimmed request gives the same empty list as one that found nothing.
    const Request *kept = find(request);
    return kept ? kept->found : QList<FoundContact>();
}

QStringList QelService::FailuresOf(const QString &request)
{
    const Request *kept = find(request);
    return kept ? kept->failures : QStringList();
}

void QelService::PopFirstOf(const QString &request)
{
    const Request *kept = find(request);
    if (kept && !kept->found.isEmpty())
        popOnWorker(kept->found.first(), [](bool) {});
}

QString QelService::version() const
{
    return QelIntegrationsHandler::LibraryVersion();
}

QStringList QelService::integrationTypes() const
{
    return handler()->GetIntegrationNames();
}

// trim() can erase a request at the end of any other, so code that runs later keeps the id and
// asks here again instead of holding the pointer.
QelService::Request *QelService::find(const QString &id)
{
    for (Request &request : m_requests) {
        if (request.id == id)
            return &request;
    }
    return nullptr;
}

QString QelService::start(bool lookup, const QString &text, const QString &source, bool fromBus)
{
    // Every refusal returns a null id, which the synchronous methods test for. The error reply
    // goes out only if a D-Bus call is being handled, as StartLookup() comes here without one.
    const auto refuse = [this](const QString &why, const QString &error = QDBusError::errorString(QDBusError::InvalidArgs)) {
        if (calledFromDBus())
            sendErrorReply(error, why);
        return QString();
    };
    if (text.trimmed().isEmpty())
        return refuse(lookup ? QStringLiteral("the number is empty") : QStringLiteral("the search term is empty"));
    if (text.size() > MaxTextLength)
        return refuse(QStringLiteral("the text is longer than %1 characters").arg(MaxTextLength));
    // A look-up has no source to check. For a search, "all" is accepted in any letter case, and
    // anything else must name a configured instance.
    if (!lookup && source.toLower() != QLatin1String("all")) {
        if (!FindInstanceEntry(source))
            return refuse(QStringLiteral("unknown source \"%1\": give \"all\" or the GUID of a configured instance").arg(source));
    }
    if (fromBus) {
        // Finished requests that are merely kept do not count, nor do the host's own look-ups.
        const auto open = std::count_if(m_requests.cbegin(), m_requests.cend(),
                                        [](const Request &r) { return r.fromBus && !r.finished; });
        if (open >= MaxOpenRequests)
            return refuse(QStringLiteral("busy: %1 requests are still open; try again when one has ended").arg(open),
                          QLatin1String(BusyError));
    }
    Request request;
    request.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.fromBus = fromBus;
    // Copied before the move below, which leaves request.id unspecified.
    const QString id = request.id;
    // Stored before the handler is called, so that the first results already find their request.
    m_requests.push_back(std::move(request));
    if (lookup)
        handler()->FindIntegrationContactsByTelephoneNumber(text, id, this);
    else
        handler()->FindIntegrationsWithGeneralSearchTerm(text, source, id, this);
    RequestTracker::WhenFinished(id, this, [this, id] { finished(id); });
    return id;
}

void QelService::HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &identifier,
                                               const QString &source, const QString &integrationUUID)
{
    // Everything is captured by value, since the work runs later, after the caller's references
    // may have gone.
    QMetaObject::invokeMethod(
        this, [this, contacts, identifier, source, integrationUUID] { delivered(identifier, source, integrationUUID, contacts); },
        Qt::QueuedConnection);
}

void QelService::delivered(const QString &requestId, const QString &source, const QString &instance,
                           const std::optional<QList<Contact>> &contacts)
{
    const QString name = instanceName(instance, source);
    QList<QVariantMap> maps;
    // May be null. The signal below still carries the contacts then, but they are not kept for
    // Pop() or a waiting caller.
    Request *request = find(requestId);
    // A missing list is treated as an empty one: ContactsDelivered goes out with no contacts and
    // contactsAdded does not.
    for (const Contact &contact : contacts.value_or(QList<Contact>())) {
        const FoundContact found{contact, instance, source, name};
        maps.append(ContactJson(found).toVariantMap());
        if (request)
            request->found.append(found);
    }
    emit ContactsDelivered(requestId, source, instance, name, maps);
    if (request && !maps.isEmpty())
        emit contactsAdded(requestId);
}

void QelService::finished(const QString &requestId)
{
    Request *request = find(requestId);
    if (request) {
        request->finished = true;
        // The waiters are taken out of the request before they are answered, so a time-out that
        // fires later finds no token and sends no second reply.
        for (const auto &[token, call] : std::exchange(request->waiting, {}))
            answer(call, *request);
    }
    // Comes before trim(), so a directly connected receiver can still read this request's contacts
    // and failures.
    emit RequestFinished(requestId);
    trim();
}

void QelService::trim()
{
    // New requests are appended, so the walk from the front drops the oldest finished ones first
    // and steps over open ones. If KeptRequests were 3 and five had finished, the first two of
    // them would go.
    qsizetype finished = std::count_if(m_requests.cbegin(), m_requests.cend(), [](const Request &r) { return r.finished; });
    for (auto it = m_requests.begin(); finished > KeptRequests && it != m_requests.end();) {
        if (it->finished) {
            it = m_requests.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
}

void QelService::answer(const QDBusMessage &call, const Request &request)
{
    QList<QVariantMap> maps;
    for (const FoundContact &found : request.found)
        maps.append(ContactJson(found).toVariantMap());
    m_bus.send(call.createReply(QVariant::fromValue(maps)));
}

QList<QVariantMap> QelService::wait(const QString &requestId, uint timeoutMs)
{
    Request *request = find(requestId);
    if (!request)
        return {};
    // From here on Qt ignores the value this call returns, so the empty list below never reaches
    // the caller. The message is copied because it is available only while the call is being
    // handled.
    setDelayedReply(true);
    const QDBusMessage call = message();
    // The token lets the timer find exactly its own waiter, and finding none means finished() has
    // answered already.
    const quint64 token = ++m_nextWaiter;
    request->waiting.append({token, call});
    // The cap is applied before the cast, as a uint from the caller can be larger than an int
    // holds.
    QTimer::singleShot(int(std::min(timeoutMs, MaxTimeoutMs)), this, [this, requestId, token] {
        Request *open = find(requestId);
        if (!open)
            return;
        for (qsizetype i = 0; i < open->waiting.size(); ++i) {
            if (open->waiting[i].first == token) {
                // Only the waiter is removed. The request stays open, and contacts that come later
                // are still kept and signalled.
                const QDBusMessage call = open->waiting.takeAt(i).second;
                answer(call, *open); // what was delivered within the time-out
                return;
            }
        }
    });
    return {};
}

QString QelService::LookupNumber(const QString &number)
{
    return start(true, number, QString());
}

QString QelService::Search(const QString &term, const QString &source)
{
    return start(false, term, source);
}

QList<QVariantMap> QelService::LookupNumberSync(const QString &number, uint timeoutMs)
{
    const QString id = start(true, number, QString());
    // A null id means start() has already sent the error reply, so no delayed reply may be set up.
    return id.isNull() ? QList<QVariantMap>() : wait(id, timeoutMs);
}

QList<QVariantMap> QelService::SearchSync(const QString &term, const QString &source, uint timeoutMs)
{
    const QString id = start(false, term, source);
    return id.isNull() ? QList<QVariantMap>() : wait(id, timeoutMs);
}

bool QelService::Pop(const QString &requestId, uint index)
{
    const Request *request = find(requestId);
    if (!request) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("unknown request \"%1\" (the last %2 finished are kept)").arg(requestId).arg(KeptRequests));
        return false;
    }
    // Callers count from 1: with three contacts, 1 to 3 are accepted and 1 takes found[0], while 0
    // and 4 are refused.
    if (index < 1 || index > uint(request->found.size())) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("request %1 has %2 contact(s); there is no contact %3")
                                                    .arg(requestId)
                                                    .arg(request->found.size())
                                                    .arg(index));
        return false;
    }
    // The answer follows from the worker.
    setDelayedReply(true);
    // Message and connection are copied for the worker, which can then reply without reaching into
    // the service.
    const QDBusMessage call = message();
    QDBusConnection bus = m_bus;
    popOnWorker(request->found[qsizetype(index) - 1], [bus, call](bool opened) mutable {
        bus.send(call.createReply(opened));
    });
    // Not sent to the caller, because the reply is delayed.
    return false;
}

void QelService::SetAvailabilityState(int state, int device, bool forwarding, bool dnd, bool message)
{
    handler()->SetAvailabilityState(state, device, forwarding, dnd, message);
}

void QelService::SetAvailabilityText(const QString &text)
{
    // A text that is too long is refused, not shortened, and the state stays unchanged.
    if (text.size() > MaxTextLength) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("the text is longer than %1 characters").arg(MaxTextLength));
        return;
    }
    handler()->SetAvailabilityText(text);
}

void QelService::RecallLastAvailabilityState()
{
    handler()->RecallLastAvailabilityState();
}

void QelService::onNameLost(const QString &name)
{
    // The loss of any other name is ignored.
    if (name == QLatin1String(ServiceName))
        emit nameLost();
}

} // namespace Qel::Host

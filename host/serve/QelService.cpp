#include "host/serve/QelService.h"

#include "host/serve/BaresipFollower.h"
#include "host/serve/CallNotifier.h"
#include "host/CommandSupport.h"
#include "host/Profile.h"

#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "platform/Services.h"
#include "platform/UrlOpener.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

namespace Qel::Host {

namespace {

// Whether the pop running on this thread opened anything: the URL opener of the
// service's Services reports into it.
thread_local bool t_opened = false;

constexpr qsizetype MaxTextLength = 256;

// Notification bodies may carry markup: the data's text is shown as text.
QString plainText(const QString &text)
{
    return TerminalSafe(text).toHtmlEscaped();
}

void popOnWorker(const FoundContact &chosen, std::function<void(bool)> done)
{
    QThreadPool::globalInstance()->start([chosen, done = std::move(done)] {
        t_opened = false;
        if (QelIntegration *integration = chosen.contact.INTERNALIntegrationFoundIn())
            integration->PopContact(chosen.contact, chosen.contact.INTERNALIntegrationUUID());
        done(t_opened);
    });
}

} // namespace

QelService::QelService(QDBusConnection bus, CallNotifier *notifier, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_notifier(notifier)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // A failed instance's reason, from the handler's queue, as a bus signal.
    Services::current()->failed = [this](const QString &instance, const QString &request, const QString &reason) {
        QMetaObject::invokeMethod(
            this,
            [this, instance, request, reason] {
                const auto entry = FindInstanceEntry(instance);
                const QString type = entry ? entry->value(Keys::QelIntegrationName).toString() : QString();
                emit SourceFailed(request, instance, instanceName(instance, type), reason);
            },
            Qt::QueuedConnection);
    };
    Services::current()->openUrl = [](const QUrl &url) {
        const bool opened = UrlOpener::Open(url).opened;
        t_opened = t_opened || opened;
        return opened;
    };
    if (m_notifier) {
        connect(m_notifier, &CallNotifier::openRequested, this, [this](const QString &call) {
            for (const Request &request : m_requests) {
                if (request.call == call && !request.found.isEmpty()) {
                    popOnWorker(request.found.first(), [](bool) {});
                    return;
                }
            }
        });
    }
}

QString QelService::version() const
{
    return QelIntegrationsHandler::LibraryVersion();
}

QStringList QelService::integrationTypes() const
{
    return handler()->GetIntegrationNames();
}

QelService::Request *QelService::find(const QString &id)
{
    for (Request &request : m_requests) {
        if (request.id == id)
            return &request;
    }
    return nullptr;
}

QString QelService::start(bool lookup, const QString &text, const QString &source)
{
    const auto refuse = [this](const QString &why) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, why);
        return QString();
    };
    if (text.trimmed().isEmpty())
        return refuse(lookup ? QStringLiteral("the number is empty") : QStringLiteral("the search term is empty"));
    if (text.size() > MaxTextLength)
        return refuse(QStringLiteral("the text is longer than %1 characters").arg(MaxTextLength));
    if (!lookup && source.toLower() != QLatin1String("all")) {
        if (!FindInstanceEntry(source))
            return refuse(QStringLiteral("unknown source \"%1\": give \"all\" or the GUID of a configured instance").arg(source));
    }
    Request request;
    request.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString id = request.id;
    m_requests.push_back(std::move(request));
    while (m_requests.size() > KeptRequests) {
        // A caller still waiting on the oldest gets what it has.
        for (const auto &[token, call] : m_requests.front().waiting)
            answer(call, m_requests.front());
        m_requests.pop_front();
    }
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
    QMetaObject::invokeMethod(
        this, [this, contacts, identifier, source, integrationUUID] { delivered(identifier, source, integrationUUID, contacts); },
        Qt::QueuedConnection);
}

void QelService::delivered(const QString &requestId, const QString &source, const QString &instance,
                           const std::optional<QList<Contact>> &contacts)
{
    const QString name = instanceName(instance, source);
    QList<QVariantMap> maps;
    Request *request = find(requestId);
    for (const Contact &contact : contacts.value_or(QList<Contact>())) {
        const FoundContact found{contact, instance, source, name};
        maps.append(ContactJson(found).toVariantMap());
        if (request)
            request->found.append(found);
    }
    emit ContactsDelivered(requestId, source, instance, name, maps);
    if (request && !request->call.isEmpty() && !maps.isEmpty())
        notifyCall(*request);
}

void QelService::finished(const QString &requestId)
{
    Request *request = find(requestId);
    if (request) {
        for (const auto &[token, call] : std::exchange(request->waiting, {}))
            answer(call, *request);
        if (!request->call.isEmpty() && request->found.isEmpty())
            notifyCall(*request);
    }
    emit RequestFinished(requestId);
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
    setDelayedReply(true);
    const QDBusMessage call = message();
    const quint64 token = ++m_nextWaiter;
    request->waiting.append({token, call});
    QTimer::singleShot(int(std::min(timeoutMs, MaxTimeoutMs)), this, [this, requestId, token] {
        Request *open = find(requestId);
        if (!open)
            return;
        for (qsizetype i = 0; i < open->waiting.size(); ++i) {
            if (open->waiting[i].first == token) {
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
                       QStringLiteral("unknown request \"%1\" (the last %2 are kept)").arg(requestId).arg(KeptRequests));
        return false;
    }
    if (index < 1 || index > uint(request->found.size())) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("request %1 has %2 contact(s); there is no contact %3")
                                                    .arg(requestId)
                                                    .arg(request->found.size())
                                                    .arg(index));
        return false;
    }
    // A pop may log in to a server: it runs on a worker, and the answer follows.
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = m_bus;
    popOnWorker(request->found[qsizetype(index) - 1], [bus, call](bool opened) mutable {
        bus.send(call.createReply(opened));
    });
    return false;
}

void QelService::SetAvailabilityState(int state, int device, bool forwarding, bool dnd, bool message)
{
    handler()->SetAvailabilityState(state, device, forwarding, dnd, message);
}

void QelService::SetAvailabilityText(const QString &text)
{
    handler()->SetAvailabilityText(text);
}

void QelService::RecallLastAvailabilityState()
{
    handler()->RecallLastAvailabilityState();
}

void QelService::onNameLost(const QString &name)
{
    if (name == QLatin1String(ServiceName))
        emit nameLost();
}

// ---- the softphone ----

void QelService::notifyCall(const Request &request)
{
    if (!m_notifier)
        return;
    const QString number = m_callNumbers.value(request.call);
    const QString summary = tr("Incoming call from %1").arg(TerminalSafe(number));
    QString body;
    if (!request.found.isEmpty()) {
        const FoundContact &first = request.found.first();
        body = QStringLiteral("%1 (%2)").arg(plainText(first.contact.ContactStr()), plainText(first.instanceName));
        if (request.found.size() > 1)
            body += QLatin1Char(' ') + tr("and %1 more").arg(request.found.size() - 1);
    } else {
        body = tr("No contact found");
    }
    m_notifier->show(request.call, summary, body, !request.found.isEmpty());
}

void QelService::pushPresence()
{
    const InstallationConfig &config = Services::current()->config;
    std::pair<int, int> wanted{config.idleAvailability, config.idleDevice};
    if (!m_calls.isEmpty()) {
        const bool ringing = std::any_of(m_calls.cbegin(), m_calls.cend(), [](bool r) { return r; });
        wanted = ringing ? std::pair{config.ringingAvailability, config.ringingDevice}
                         : std::pair{config.inCallAvailability, config.inCallDevice};
    }
    if (m_pushed == wanted)
        return;
    m_pushed = wanted;
    handler()->SetAvailabilityState(wanted.first, wanted.second, false, false, false);
}

void QelService::onIncomingCall(const QString &callId, const QString &number)
{
    m_calls.insert(callId, true);
    pushPresence();
    if (m_callNumbers.size() >= KeptRequests)
        m_callNumbers.erase(m_callNumbers.begin());
    m_callNumbers.insert(callId, number);
    if (number.isNull() || !BaresipFollower::WorthLookingUp(number)) {
        // An extension or an anonymous caller: nothing to look up, but the call is shown.
        if (m_notifier)
            m_notifier->show(callId,
                             tr("Incoming call from %1").arg(number.isNull() ? tr("an unknown number") : TerminalSafe(number)),
                             QString(), false);
        return;
    }
    const QString id = start(true, number, QString());
    if (Request *request = find(id))
        request->call = callId;
}

void QelService::onOutgoingCall(const QString &callId)
{
    m_calls.insert(callId, false);
    pushPresence();
}

void QelService::onCallEstablished(const QString &callId, bool, const QString &number, bool unannounced)
{
    if (unannounced) // answered at once: it never rang, but its caller is still looked up
        onIncomingCall(callId, number);
    m_calls.insert(callId, false);
    pushPresence();
}

void QelService::onCallClosed(const QString &callId)
{
    if (m_calls.remove(callId))
        pushPresence();
}

void QelService::onSoftphoneConnection(bool connected)
{
    if (connected || m_calls.isEmpty())
        return;
    m_calls.clear();
    pushPresence();
}

} // namespace Qel::Host

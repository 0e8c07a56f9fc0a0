/*
 * Turns the softphone's call events into caller look-ups, notifications and presence. Two lists
 * carry the state: the open calls, from which presence is worked out, and the recent calls, which
 * link a call to its look-up and outlive it. An event first updates these lists and then pushes
 * presence; results come back later through the service's signals and are matched to their call by
 * request. Notification text is rebuilt from the recent call each time, so late contacts also
 * reach a call that has already ended.
 */
#include "host/serve/SoftphoneBridge.h"

#include "host/serve/BaresipFollower.h"
#include "host/serve/CallNotifier.h"
#include "host/serve/QelService.h"
#include "host/CommandSupport.h"

#include "platform/Services.h"

#include <algorithm>

namespace Qel::Host {

SoftphoneBridge::SoftphoneBridge(QelService *service, CallNotifier *notifier, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_notifier(notifier)
{
    // Each delivery with contacts updates the call's notification; an end without any says so.
    connect(m_service, &QelService::contactsAdded, this, [this](const QString &request) {
        // Requests made by bus clients belong to no call, so they come back null here and are
        // ignored.
        if (const QString call = callOf(request); !call.isNull())
            notifyCall(call);
    });
    connect(m_service, &QelService::RequestFinished, this, [this](const QString &request) {
        const QString call = callOf(request);
        // With contacts found, the notification was already updated on delivery, so only an empty
        // result is left to show.
        if (!call.isNull() && m_service->FoundBy(request).isEmpty())
            notifyCall(call);
    });
    if (m_notifier) {
        connect(m_notifier, &CallNotifier::openRequested, this, [this](const QString &call) {
            const RecentCall *recent = recentCall(call);
            // The request is null for a caller who was not looked up, and the record itself may
            // have been pushed out by newer calls.
            if (recent && !recent->request.isNull())
                m_service->PopFirstOf(recent->request);
        });
    }
}

// The pointer goes into m_calls, so it must not be used after a call is added or removed.
SoftphoneBridge::OpenCall *SoftphoneBridge::openCall(const QString &callId)
{
    for (OpenCall &call : m_calls) {
        if (call.id == callId)
            return &call;
    }
    return nullptr;
}

SoftphoneBridge::RecentCall *SoftphoneBridge::recentCall(const QString &callId)
{
    for (RecentCall &call : m_recentCalls) {
        if (call.id == callId)
            return &call;
    }
    return nullptr;
}

QString SoftphoneBridge::callOf(const QString &request) const
{
    for (const RecentCall &call : m_recentCalls) {
        // The null test is needed because two null strings compare equal, and a call without a
        // look-up would then match a null request.
        if (call.shown && !call.request.isNull() && call.request == request)
            return call.id;
    }
    return {};
}

// Asking counts as a call, so ask once per new call. If 12 calls come within 400 ms, the counter
// gives 0 to 9 for the first ten, which pass, and the last two are refused. The first call 1000 ms
// or more after the window began opens a new one.
bool SoftphoneBridge::mayShowNewCall()
{
    if (!m_second.isValid() || m_second.elapsed() >= 1000) {
        m_second.start();
        m_shownThisSecond = 0;
    }
    return m_shownThisSecond++ < NewCallsPerSecond;
}

void SoftphoneBridge::notifyCall(const QString &callId)
{
    const RecentCall *recent = recentCall(callId);
    if (!m_notifier || !recent || !recent->shown)
        return;
    // The number, like the names and failures below, comes from outside and goes through
    // TerminalSafe before display.
    const QString number = recent->number.isNull() ? tr("an unknown number") : TerminalSafe(recent->number);
    const QString summary = recent->missed ? tr("Missed call from %1").arg(number) : tr("Incoming call from %1").arg(number);
    QString body;
    QList<FoundContact> found;
    if (!recent->request.isNull()) {
        found = m_service->FoundBy(recent->request);
        if (!found.isEmpty()) {
            const FoundContact &first = found.first();
            body = QStringLiteral("%1 (%2)").arg(TerminalSafe(first.contact.ContactStr()), TerminalSafe(first.instanceName));
            // Three contacts give the first one's name and instance, then "and 2 more".
            if (found.size() > 1)
                body += QLatin1Char(' ') + tr("and %1 more").arg(found.size() - 1);
        } else {
            // Failures are listed under this line, so an instance that could not answer is not
            // mistaken for one without a match.
            QStringList lines{tr("No contact found")};
            for (const QString &failure : m_service->FailuresOf(recent->request))
                lines.append(TerminalSafe(failure));
            body = lines.join(QLatin1Char('\n'));
        }
    }
    m_notifier->show(callId, summary, body, !found.isEmpty());
}

void SoftphoneBridge::pushPresence()
{
    const InstallationConfig &config = Services::current()->config;
    std::pair<int, int> wanted{config.idleAvailability, config.idleDevice};
    if (!m_calls.isEmpty()) {
        // One ringing call outweighs any number of established ones. Outgoing calls are never
        // marked ringing, so they count as in a call from the start.
        const bool ringing = std::any_of(m_calls.cbegin(), m_calls.cend(), [](const OpenCall &c) { return c.ringing; });
        wanted = ringing ? std::pair{config.ringingAvailability, config.ringingDevice}
                         : std::pair{config.inCallAvailability, config.inCallDevice};
    }
    // Events that leave the state unchanged send nothing. m_pushed is empty at first, so the first
    // push always goes out.
    if (m_pushed == wanted)
        return;
    m_pushed = wanted;
    handler()->SetAvailabilityState(wanted.first, wanted.second, false, false, false);
}

// Does not look for duplicates: callers check openCall first.
void SoftphoneBridge::follow(OpenCall call)
{
    if (m_calls.size() >= MaxCalls) {
        // The oldest ringing call goes (or the oldest of all), and its notification with it.
        auto oldest = std::find_if(m_calls.begin(), m_calls.end(), [](const OpenCall &c) { return c.ringing; });
        if (oldest == m_calls.end())
            oldest = m_calls.begin();
        // Needs the id, so it comes before the erase. A later close event for this call finds
        // nothing to end.
        if (m_notifier)
            m_notifier->close(oldest->id);
        m_calls.erase(oldest);
    }
    m_calls.append(std::move(call));
}

void SoftphoneBridge::onIncomingCall(const QString &callId, const QString &number)
{
    if (openCall(callId))
        return; // told twice
    follow({callId, true, true, false});
    // Comes before the rate limit, so calls that are not shown still count for presence.
    pushPresence();
    if (!mayShowNewCall())
        return; // a flood: followed for presence, neither shown nor looked up
    // Matches the number of finished requests the service keeps.
    if (m_recentCalls.size() >= QelService::KeptRequests)
        m_recentCalls.removeFirst();
    m_recentCalls.append({callId, number, QString(), true, false});
    RecentCall &recent = m_recentCalls.last();
    if (number.isNull() || !BaresipFollower::WorthLookingUp(number)) {
        // An extension or an anonymous caller: nothing to look up, but the call is shown.
        notifyCall(callId);
        return;
    }
    // Nothing is shown yet: the notification comes with the first contacts or an empty end, both
    // found through this id.
    recent.request = m_service->StartLookup(number);
}

void SoftphoneBridge::onOutgoingCall(const QString &callId)
{
    if (!openCall(callId))
        follow({callId, false, false, false});
    pushPresence();
}

void SoftphoneBridge::onCallEstablished(const QString &callId, bool incoming, const QString &number, bool unannounced)
{
    if (unannounced) // answered at once: it never rang, but its caller is still looked up
        onIncomingCall(callId, number);
    // Looked up only now, because onIncomingCall may have changed the list.
    if (OpenCall *call = openCall(callId)) {
        call->ringing = false;
        call->answered = true;
    } else {
        // Entered as answered, so its end is not taken for a missed call.
        follow({callId, false, incoming, true});
    }
    pushPresence();
}

void SoftphoneBridge::onCallClosed(const QString &callId)
{
    if (endCall(callId))
        pushPresence();
}

// Leaves presence to the caller, so several calls can end with a single push.
bool SoftphoneBridge::endCall(const QString &callId)
{
    const OpenCall *call = openCall(callId);
    if (!call)
        return false;
    RecentCall *recent = recentCall(callId);
    if (call->incoming && !call->answered && recent && recent->shown) {
        // Kept in the record, so contacts that arrive later still update it as a missed call.
        recent->missed = true; // the same notification, now a missed call
        notifyCall(callId);
    } else if (m_notifier) {
        m_notifier->close(callId);
    }
    m_calls.removeIf([&callId](const OpenCall &c) { return c.id == callId; });
    return true;
}

void SoftphoneBridge::onSoftphoneConnection(bool connected)
{
    if (connected)
        return;
    // The softphone went away, and its calls with it.
    QStringList open;
    // The ids are copied first because endCall removes entries from m_calls while still using the
    // id it was given.
    for (const OpenCall &call : std::as_const(m_calls))
        open.append(call.id);
    for (const QString &call : std::as_const(open))
        endCall(call);
    // One push after all have ended: a ringing and an established call go straight to idle, with
    // no state in between.
    pushPresence();
}

} // namespace Qel::Host

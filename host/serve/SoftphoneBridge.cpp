#include "host/serve/SoftphoneBridge.h"

#include "host/serve/BaresipFollower.h"
#include "host/serve/CallNotifier.h"
#include "host/serve/QelService.h"
#include "host/CommandSupport.h"

#include "platform/Services.h"

#include <algorithm>

namespace Qel::Host {

namespace {

// Notification bodies may carry markup: the data's text is shown as text.
QString plainText(const QString &text)
{
    return TerminalSafe(text).toHtmlEscaped();
}

} // namespace

SoftphoneBridge::SoftphoneBridge(QelService *service, CallNotifier *notifier, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_notifier(notifier)
{
    // Each delivery with contacts updates the call's notification; an end without any says so.
    connect(m_service, &QelService::contactsAdded, this, [this](const QString &request) {
        if (const QString call = callOf(request); !call.isNull())
            notifyCall(call, request);
    });
    connect(m_service, &QelService::RequestFinished, this, [this](const QString &request) {
        const QString call = callOf(request);
        if (!call.isNull() && m_service->FoundBy(request).isEmpty())
            notifyCall(call, request);
    });
    if (m_notifier) {
        connect(m_notifier, &CallNotifier::openRequested, this, [this](const QString &call) {
            const auto recent = m_recentCalls.constFind(call);
            if (recent != m_recentCalls.constEnd() && !recent->request.isNull())
                m_service->PopFirstOf(recent->request);
        });
    }
}

QString SoftphoneBridge::callOf(const QString &request) const
{
    for (auto it = m_recentCalls.cbegin(); it != m_recentCalls.cend(); ++it) {
        if (it->request == request)
            return it.key();
    }
    return {};
}

void SoftphoneBridge::notifyCall(const QString &callId, const QString &request)
{
    if (!m_notifier)
        return;
    const QList<FoundContact> found = m_service->FoundBy(request);
    const QString summary = tr("Incoming call from %1").arg(TerminalSafe(m_recentCalls.value(callId).number));
    QString body;
    if (!found.isEmpty()) {
        const FoundContact &first = found.first();
        body = QStringLiteral("%1 (%2)").arg(plainText(first.contact.ContactStr()), plainText(first.instanceName));
        if (found.size() > 1)
            body += QLatin1Char(' ') + tr("and %1 more").arg(found.size() - 1);
    } else {
        body = tr("No contact found");
    }
    m_notifier->show(callId, summary, body, !found.isEmpty());
}

void SoftphoneBridge::pushPresence()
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

void SoftphoneBridge::onIncomingCall(const QString &callId, const QString &number)
{
    m_calls.insert(callId, true);
    pushPresence();
    if (m_recentCalls.size() >= QelService::KeptRequests)
        m_recentCalls.erase(m_recentCalls.begin());
    m_recentCalls.insert(callId, {number, QString()});
    if (number.isNull() || !BaresipFollower::WorthLookingUp(number)) {
        // An extension or an anonymous caller: nothing to look up, but the call is shown.
        if (m_notifier)
            m_notifier->show(callId,
                             tr("Incoming call from %1").arg(number.isNull() ? tr("an unknown number") : TerminalSafe(number)),
                             QString(), false);
        return;
    }
    m_recentCalls[callId].request = m_service->StartLookup(number);
}

void SoftphoneBridge::onOutgoingCall(const QString &callId)
{
    m_calls.insert(callId, false);
    pushPresence();
}

void SoftphoneBridge::onCallEstablished(const QString &callId, bool, const QString &number, bool unannounced)
{
    if (unannounced) // answered at once: it never rang, but its caller is still looked up
        onIncomingCall(callId, number);
    m_calls.insert(callId, false);
    pushPresence();
}

void SoftphoneBridge::onCallClosed(const QString &callId)
{
    if (m_calls.remove(callId))
        pushPresence();
}

void SoftphoneBridge::onSoftphoneConnection(bool connected)
{
    if (connected || m_calls.isEmpty())
        return;
    m_calls.clear();
    pushPresence();
}

} // namespace Qel::Host

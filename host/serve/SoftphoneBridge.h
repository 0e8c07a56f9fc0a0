#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace Qel::Host {

class CallNotifier;
class QelService;

// The softphone's side of `qel serve`: it hears the followed softphone's call events,
// looks each caller up through the service, raises one notification per incoming call
// (with what was found, or that nothing was) and sets presence from the call state:
// ringing while a call rings, in a call while one is open, idle otherwise. Main thread
// only.
class SoftphoneBridge : public QObject
{
    Q_OBJECT

public:
    // `notifier` may be null (no notifications).
    SoftphoneBridge(QelService *service, CallNotifier *notifier, QObject *parent = nullptr);

    // The softphone's call events (from the baresip follower).
    void onIncomingCall(const QString &callId, const QString &number);
    void onOutgoingCall(const QString &callId);
    void onCallEstablished(const QString &callId, bool incoming, const QString &number, bool unannounced);
    void onCallClosed(const QString &callId);
    void onSoftphoneConnection(bool connected);

private:
    void notifyCall(const QString &callId, const QString &request);
    void pushPresence();
    // The call a caller look-up was made for; null for another request.
    QString callOf(const QString &request) const;

    QelService *m_service;
    CallNotifier *m_notifier;
    // Open calls and whether each is still ringing (incoming, not yet established).
    QHash<QString, bool> m_calls;
    // The last calls' numbers and look-ups (null for a caller not looked up), as many as
    // the service keeps requests.
    struct RecentCall
    {
        QString number;
        QString request;
    };
    QHash<QString, RecentCall> m_recentCalls;
    std::optional<std::pair<int, int>> m_pushed;
};

} // namespace Qel::Host

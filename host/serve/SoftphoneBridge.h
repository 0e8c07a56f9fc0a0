#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace Qel::Host {

class CallNotifier;
class QelService;

// The softphone's side of `qel serve`: it hears the followed softphone's call events,
// looks each caller up through the service, raises one notification per incoming call
// (with what was found, or that nothing was and which instance failed) and sets
// presence from the call state: ringing while a call rings, in a call while one is
// open, idle otherwise. When a call ends its notification goes, or, for a call nobody
// answered, turns into a missed call. At most MaxCalls calls are followed (the oldest
// ringing one goes first) and at most NewCallsPerSecond new ones are shown and looked
// up, so a flood of calls costs neither memory nor the screen. Main thread only.
class SoftphoneBridge : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxCalls = 32;
    static constexpr int NewCallsPerSecond = 10;

    // `notifier` may be null (no notifications).
    SoftphoneBridge(QelService *service, CallNotifier *notifier, QObject *parent = nullptr);

    // The softphone's call events (from the baresip follower).
    void onIncomingCall(const QString &callId, const QString &number);
    void onOutgoingCall(const QString &callId);
    void onCallEstablished(const QString &callId, bool incoming, const QString &number, bool unannounced);
    void onCallClosed(const QString &callId);
    void onSoftphoneConnection(bool connected);

private:
    struct OpenCall
    {
        QString id;
        bool ringing = false; // incoming, not yet established
        bool incoming = false;
        bool answered = false;
    };
    // The last calls' numbers and look-ups (null for a caller not looked up), as many as
    // the service keeps requests, oldest first.
    struct RecentCall
    {
        QString id;
        QString number;
        QString request;
        bool shown = false;
        bool missed = false;
    };

    void notifyCall(const QString &callId);
    // Ends a followed call and what it shows; false for a call not followed.
    bool endCall(const QString &callId);
    void pushPresence();
    OpenCall *openCall(const QString &callId);
    // Follows one more call, letting the oldest ringing one go when MaxCalls are.
    void follow(OpenCall call);
    RecentCall *recentCall(const QString &callId);
    // The call a caller look-up was made for; null for another request.
    QString callOf(const QString &request) const;
    // Whether one more new call may be shown this second.
    bool mayShowNewCall();

    QelService *m_service;
    CallNotifier *m_notifier;
    QList<OpenCall> m_calls;
    QList<RecentCall> m_recentCalls;
    std::optional<std::pair<int, int>> m_pushed;
    QElapsedTimer m_second;
    int m_shownThisSecond = 0;
};

} // namespace Qel::Host

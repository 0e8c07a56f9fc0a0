#pragma once

#include "host/ContactOutput.h"

#include "core/ContactResultDelegate.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <deque>

namespace Qel::Host {

class CallNotifier;

// What `qel serve` offers on the session bus (org.qelintegration.Qel1 at
// /org/qelintegration/Qel), and the host work behind it: it runs the handler's
// look-ups and searches, keeps the contacts of the last requests for Pop, turns the
// deliveries (which arrive on the handler's queue) into bus signals on the main
// thread, raises one notification per incoming call and drives presence from the
// softphone's call state. A bus call never waits: the synchronous methods answer
// through a delayed reply.
class QelService : public QObject, public QDBusContext, public ContactResultDelegate
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qelintegration.Qel1")
    Q_PROPERTY(QString Version READ version)
    Q_PROPERTY(QStringList IntegrationTypes READ integrationTypes)

public:
    static constexpr const char *ServiceName = "org.qelintegration.Qel";
    static constexpr const char *ObjectPath = "/org/qelintegration/Qel";
    // Requests kept for Pop.
    static constexpr int KeptRequests = 32;
    // The longest a synchronous method waits.
    static constexpr uint MaxTimeoutMs = 120000;

    // `notifier` may be null (no notifications).
    QelService(QDBusConnection bus, CallNotifier *notifier, QObject *parent = nullptr);

    QString version() const;
    QStringList integrationTypes() const;

    // From the queue thread; posted to the main thread by value.
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &integrationUUID) override;

public slots:
    Q_SCRIPTABLE QString LookupNumber(const QString &number);
    Q_SCRIPTABLE QString Search(const QString &term, const QString &source);
    Q_SCRIPTABLE QList<QVariantMap> LookupNumberSync(const QString &number, uint timeoutMs);
    Q_SCRIPTABLE QList<QVariantMap> SearchSync(const QString &term, const QString &source, uint timeoutMs);
    Q_SCRIPTABLE bool Pop(const QString &request, uint index);
    Q_SCRIPTABLE void SetAvailabilityState(int state, int device, bool forwarding, bool dnd, bool message);
    Q_SCRIPTABLE void SetAvailabilityText(const QString &text);
    Q_SCRIPTABLE void RecallLastAvailabilityState();

    // The softphone's call events (from the baresip follower).
    void onIncomingCall(const QString &callId, const QString &number);
    void onOutgoingCall(const QString &callId);
    void onCallEstablished(const QString &callId, bool incoming, const QString &number, bool unannounced);
    void onCallClosed(const QString &callId);
    void onSoftphoneConnection(bool connected);

    // The bus's NameLost: the service ends when its own name goes.
    Q_SLOT void onNameLost(const QString &name);

signals:
    void nameLost();
    Q_SCRIPTABLE void ContactsDelivered(const QString &request, const QString &source, const QString &instance,
                                        const QString &instanceName, const QList<QVariantMap> &contacts);
    Q_SCRIPTABLE void SourceFailed(const QString &request, const QString &instance, const QString &instanceName,
                                   const QString &reason);
    Q_SCRIPTABLE void RequestFinished(const QString &request);

private:
    struct Request
    {
        QString id;
        QList<FoundContact> found;
        QString call;                 // the incoming call it looks up, if any
        // Synchronous callers, answered at the end or at their time-out, by a token each.
        QList<std::pair<quint64, QDBusMessage>> waiting;
    };

    // Starts a look-up (`lookup`) or search; null with a bus error sent when the call is bad.
    QString start(bool lookup, const QString &text, const QString &source);
    Request *find(const QString &id);
    void delivered(const QString &request, const QString &source, const QString &instance,
                   const std::optional<QList<Contact>> &contacts);
    void finished(const QString &request);
    void answer(const QDBusMessage &call, const Request &request);
    // The contacts of a delivery as the bus carries them (aa{sv}), once it has ended.
    QList<QVariantMap> wait(const QString &request, uint timeoutMs);
    void notifyCall(const Request &request);
    void pushPresence();

    QDBusConnection m_bus;
    CallNotifier *m_notifier;
    std::deque<Request> m_requests;
    // Open calls and whether each is still ringing (incoming, not yet established).
    QHash<QString, bool> m_calls;
    QHash<QString, QString> m_callNumbers;
    std::optional<std::pair<int, int>> m_pushed;
    quint64 m_nextWaiter = 0;
};

} // namespace Qel::Host

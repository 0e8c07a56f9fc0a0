#pragma once

#include "host/ContactOutput.h"

#include "core/ContactResultDelegate.h"
#include "core/SourceFailureDelegate.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <deque>

namespace Qel::Host {

// What `qel serve` offers on the session bus (org.qelintegration.Qel1 at
// /org/qelintegration/Qel): it runs the handler's look-ups and searches, keeps the
// contacts of the last requests for Pop and turns the deliveries and failures (which
// arrive on the handler's queue) into bus signals on the main thread. A bus call never
// waits: the synchronous methods answer through a delayed reply. The softphone's side
// (calls, presence, notifications) is SoftphoneBridge's. Main thread only, apart from
// the two delegate calls.
class QelService : public QObject, public QDBusContext, public ContactResultDelegate, public SourceFailureDelegate
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qelintegration.Qel1")
    Q_PROPERTY(QString Version READ version)
    Q_PROPERTY(QStringList IntegrationTypes READ integrationTypes)

public:
    static constexpr const char *ServiceName = "org.qelintegration.Qel";
    static constexpr const char *ObjectPath = "/org/qelintegration/Qel";
    // Finished requests kept for Pop; open ones are never dropped.
    static constexpr int KeptRequests = 32;
    // The most requests from the bus open at once: a call past it is a "busy" error.
    static constexpr int MaxOpenRequests = 256;
    static constexpr const char *BusyError = "org.qelintegration.Qel1.Error.Busy";
    // The longest text a call takes: a number, a search term, an availability text.
    static constexpr qsizetype MaxTextLength = 256;
    // The longest a synchronous method waits.
    static constexpr uint MaxTimeoutMs = 120000;

    explicit QelService(QDBusConnection bus, QObject *parent = nullptr);

    QString version() const;
    QStringList integrationTypes() const;

    // From the queue thread; posted to the main thread by value.
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &integrationUUID) override;
    void HandleSourceFailure(const QString &identifier, const QString &integrationUUID, const QString &reason) override;

    // For the softphone's side: a caller look-up (its request, null when the number is
    // refused; never refused as busy, the softphone's calls are few), the contacts a
    // kept request found so far, the instances that failed it ("NAME failed: REASON"), and a
    // pop of the first contact on a worker.
    QString StartLookup(const QString &number);
    QList<FoundContact> FoundBy(const QString &request);
    QStringList FailuresOf(const QString &request);
    void PopFirstOf(const QString &request);

public slots:
    Q_SCRIPTABLE QString LookupNumber(const QString &number);
    Q_SCRIPTABLE QString Search(const QString &term, const QString &source);
    Q_SCRIPTABLE QList<QVariantMap> LookupNumberSync(const QString &number, uint timeoutMs);
    Q_SCRIPTABLE QList<QVariantMap> SearchSync(const QString &term, const QString &source, uint timeoutMs);
    Q_SCRIPTABLE bool Pop(const QString &request, uint index);
    Q_SCRIPTABLE void SetAvailabilityState(int state, int device, bool forwarding, bool dnd, bool message);
    Q_SCRIPTABLE void SetAvailabilityText(const QString &text);
    Q_SCRIPTABLE void RecallLastAvailabilityState();

    // The bus's NameLost: the service ends when its own name goes.
    Q_SLOT void onNameLost(const QString &name);

signals:
    void nameLost();
    // A delivery added contacts to `request` (not on the bus).
    void contactsAdded(const QString &request);
    Q_SCRIPTABLE void ContactsDelivered(const QString &request, const QString &source, const QString &instance,
                                        const QString &instanceName, const QList<QVariantMap> &contacts);
    Q_SCRIPTABLE void SourceFailed(const QString &request, const QString &instance, const QString &instanceName,
                                   const QString &reason);
    Q_SCRIPTABLE void RequestFinished(const QString &request);

private:
    struct Request
    {
        QString id;
        bool fromBus = true;
        bool finished = false;
        QList<FoundContact> found;
        QStringList failures;
        // Synchronous callers, answered at the end or at their time-out, by a token each.
        QList<std::pair<quint64, QDBusMessage>> waiting;
    };

    // Starts a look-up (`lookup`) or search; null with a bus error sent when the call is
    // bad or, from the bus, when too many are open.
    QString start(bool lookup, const QString &text, const QString &source, bool fromBus = true);
    // Drops the oldest finished requests past KeptRequests.
    void trim();
    Request *find(const QString &id);
    void delivered(const QString &request, const QString &source, const QString &instance,
                   const std::optional<QList<Contact>> &contacts);
    void finished(const QString &request);
    void answer(const QDBusMessage &call, const Request &request);
    // The contacts of a delivery as the bus carries them (aa{sv}), once it has ended.
    QList<QVariantMap> wait(const QString &request, uint timeoutMs);

    QDBusConnection m_bus;
    std::deque<Request> m_requests;
    quint64 m_nextWaiter = 0;
};

} // namespace Qel::Host

#include "host/serve/CallNotifier.h"

#include "platform/SystemLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace Qel::Host {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString OpenAction = QStringLiteral("open");
// The most calls remembered for their "Open" action.
constexpr int MaxCalls = 32;

} // namespace

CallNotifier::CallNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
}

void CallNotifier::show(const QString &call, const QString &summary, const QString &body, bool withOpenAction)
{
    if (!m_calls.contains(call) && m_calls.size() >= MaxCalls)
        m_calls.erase(m_calls.begin());
    Shown &shown = m_calls[call];
    shown.summary = summary;
    shown.body = body;
    shown.open = withOpenAction;
    shown.pending = true;
    if (!shown.waiting)
        send(call);
}

void CallNotifier::send(const QString &call)
{
    Shown &shown = m_calls[call];
    shown.pending = false;
    shown.waiting = true;
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QStringList actions;
    if (shown.open)
        actions << OpenAction << tr("Open");
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    notify << QStringLiteral("qel") << shown.id << QString() << shown.summary << shown.body << actions << hints << -1;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, call](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        const auto it = m_calls.find(call);
        if (it == m_calls.end())
            return;
        it->waiting = false;
        if (reply.isError()) {
            if (!m_loggedMissing) {
                m_loggedMissing = true;
                SystemLog::Write(QStringLiteral("qel serve: no notification service answers on the session bus (%@)"),
                                 {reply.error().message()});
            }
            return;
        }
        m_loggedMissing = false;
        it->id = reply.value();
        if (it->pending)
            send(call);
    });
}

void CallNotifier::onActionInvoked(uint id, const QString &action)
{
    if (action != OpenAction && action != QLatin1String("default"))
        return;
    for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it) {
        if (it->id == id && it->id != 0 && it->open) {
            emit openRequested(it.key());
            return;
        }
    }
}

} // namespace Qel::Host

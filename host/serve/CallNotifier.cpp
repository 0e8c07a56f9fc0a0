/*
 * Shows a desktop notification per call and keeps a record of each in m_calls. show() and close()
 * only note what is wanted while a Notify for that call is on its way; the reply handler in send()
 * then carries it out, since replacing or closing needs the id that the service returns. So a call
 * has at most one Notify under way, and however many updates come meanwhile, just the latest is
 * sent. The same id leads a click on the notification back to its call.
 */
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

// At most `limit` characters of `text`, cut between two characters (never inside a
// surrogate pair) and marked by an ellipsis, then escaped: bodies may carry markup.
QString bodyText(QString text, qsizetype limit)
{
    // With a limit of 1000, a text of 1200 characters is cut to 999 and the ellipsis makes it
    // 1000. Escaping comes last so that no entity is cut in half, which means the result can be
    // longer than the limit.
    if (text.size() > limit) {
        qsizetype cut = limit - 1;
        if (cut > 0 && text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    return text.toHtmlEscaped();
}

} // namespace

CallNotifier::CallNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
}

// The pointer goes into m_calls and holds only until the list changes; null when the call is not
// remembered.
CallNotifier::Shown *CallNotifier::shownOf(const QString &call)
{
    for (auto &[id, shown] : m_calls) {
        if (id == call)
            return &shown;
    }
    return nullptr;
}

void CallNotifier::show(const QString &call, const QString &summary, const QString &body, bool withOpenAction)
{
    Shown *shown = shownOf(call);
    if (!shown) {
        // Only the record is dropped. The notification itself is not closed, and a click on it no
        // longer finds a call.
        if (m_calls.size() >= MaxCalls)
            m_calls.removeFirst();
        m_calls.append({call, Shown()});
        shown = &m_calls.last().second;
    }
    shown->summary = summary;
    shown->body = bodyText(body, MaxBodyLength);
    shown->open = withOpenAction;
    shown->pending = true;
    // Showing a call again takes back a close that still waits for the service's answer.
    shown->closing = false;
    if (!shown->waiting)
        send(call);
}

void CallNotifier::close(const QString &call)
{
    Shown *shown = shownOf(call);
    if (!shown)
        return;
    shown->pending = false;
    if (shown->waiting) {
        shown->closing = true; // once its id is known
        return;
    }
    // The id is copied first because removing the entry leaves `shown` dangling. An id of 0 means
    // the service never confirmed a notification, so there is nothing to close.
    const uint id = shown->id;
    m_calls.removeIf([&call](const auto &entry) { return entry.first == call; });
    if (id != 0)
        sendClose(id);
}

void CallNotifier::alert(const QString &summary, const QString &body)
{
    // Replaces id 0, which asks for a new notification, and keeps no record, so it can be neither
    // updated nor closed from here. The -1 leaves the time on screen to the service.
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    notify << QStringLiteral("qel") << 0u << QString() << summary << bodyText(body, MaxBodyLength) << QStringList()
           << QVariantMap() << -1;
    m_bus.send(notify);
}

void CallNotifier::sendClose(uint id)
{
    m_bus.send(QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification")) << id);
}

void CallNotifier::send(const QString &call)
{
    // The call must be in m_calls, as the pointer is not tested, and must have no Notify under
    // way.
    Shown &shown = *shownOf(call);
    // Cleared before sending, so that when the reply comes a set flag means a newer show().
    shown.pending = false;
    shown.waiting = true;
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QStringList actions;
    if (shown.open)
        actions << OpenAction << tr("Open");
    // No category: desktops have none for a call, and an instant message's would mislabel it.
    notify << QStringLiteral("qel") << shown.id << QString() << shown.summary << shown.body << actions << QVariantMap() << -1;
    // After 5 seconds without an answer the call ends as an error, so `waiting` is cleared even if
    // the service hangs.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, call](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        // Looked up afresh by name: the list may have changed and the entry may be gone since the
        // call was sent.
        Shown *shown = shownOf(call);
        if (!shown)
            return;
        shown->waiting = false;
        if (reply.isError()) {
            // One line per outage: the next successful Notify clears the flag, and a later failure
            // is logged again.
            if (!m_loggedMissing) {
                m_loggedMissing = true;
                SystemLog::Write(QStringLiteral("qel serve: no notification service answers on the session bus (%@)"),
                                 {reply.error().message()});
            }
        } else {
            m_loggedMissing = false;
            shown->id = reply.value();
        }
        // Both flags are never set together, because show() clears one and close() the other.
        // `waiting` is already false here, so close() acts at once.
        if (shown->closing)
            close(call);
        else if (shown->pending)
            send(call); // what came while this one was on its way
    });
}

void CallNotifier::onActionInvoked(uint id, const QString &action)
{
    if (action != OpenAction && action != QLatin1String("default"))
        return;
    for (const auto &[call, shown] : std::as_const(m_calls)) {
        // The service reports clicks on other programs' notifications too, so the id must be one
        // of ours; 0 belongs to entries without an answer yet.
        if (shown.id == id && shown.id != 0 && shown.open) {
            emit openRequested(call);
            // Returning straight after the signal matters, since a receiver may call close() and
            // change the list being walked.
            return;
        }
    }
}

} // namespace Qel::Host

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace Qel::Host {

// One desktop notification per call through org.freedesktop.Notifications: raised,
// then replaced in place as more is known, with an "Open" action, and closed when the
// call no longer needs it. Never waits on the notification service; without one it
// logs a line once and stays quiet. Bodies are cut to MaxBodyLength characters.
class CallNotifier : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxBodyLength = 1000;

    explicit CallNotifier(QDBusConnection bus, QObject *parent = nullptr);

    // Shows (or updates) the notification of `call`; `body` is plain text.
    void show(const QString &call, const QString &summary, const QString &body, bool withOpenAction);
    // Takes the notification of `call` off the screen.
    void close(const QString &call);
    // A notification not tied to a call (an alert of the library).
    void alert(const QString &summary, const QString &body);

signals:
    // The user chose "Open" on the notification of `call`.
    void openRequested(const QString &call);

private slots:
    void onActionInvoked(uint id, const QString &action);

private:
    struct Shown
    {
        uint id = 0;         // the service's id, once it answered
        bool waiting = false; // a Notify is on its way
        // What to show once the first Notify has answered.
        bool pending = false;
        bool closing = false;
        QString summary, body;
        bool open = false;
    };
    void send(const QString &call);
    void sendClose(uint id);
    Shown *shownOf(const QString &call);

    QDBusConnection m_bus;
    // The calls shown, oldest first.
    QList<std::pair<QString, Shown>> m_calls;
    bool m_loggedMissing = false;
};

} // namespace Qel::Host

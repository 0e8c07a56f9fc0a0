#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace Qel::Host {

// Follows a running baresip through its ctrl_tcp module: netstring-framed JSON events
// over TCP. It turns the call events into the few signals a host needs and drops a
// connection that sends anything it cannot read. Every failed or dropped connection
// doubles the pause before the next try (0.5 s up to 30 s); only a connection that
// stayed up and brought a readable event earns the short pause back. baresip's
// ctrl_tcp serves one client and drops the one before when another connects: a
// connection dropped before it stayed up is taken as that (or as a peer that is no
// baresip), and the pauses then grow up to 5 minutes instead of pushing the other
// client off again. The log says each change of state once. Nothing that arrives on the socket is
// run or used as a path: a number only ever becomes a look-up's search term.
class BaresipFollower : public QObject
{
    Q_OBJECT
public:
    struct Pauses
    {
        int firstMs = 500;
        int maxMs = 30000;
        // Behind another client of baresip's one control connection.
        int yieldMaxMs = 300000;
        // How long a connection must stay up to count as a good one.
        int stableMs = 10000;
    };
    // The events read, named as baresip 1.0 names them.
    static constexpr const char *CallIncoming = "CALL_INCOMING";
    static constexpr const char *CallOutgoing = "CALL_OUTGOING";
    static constexpr const char *CallRinging = "CALL_RINGING";
    static constexpr const char *CallEstablished = "CALL_ESTABLISHED";
    static constexpr const char *CallClosed = "CALL_CLOSED";
    // A netstring longer than this is no event.
    static constexpr qsizetype MaxMessageBytes = 1024 * 1024;

    // At most this many calls are remembered as having rung (the oldest goes first).
    static constexpr int MaxCalls = 32;

    BaresipFollower(QString host, quint16 port, QObject *parent = nullptr) : BaresipFollower(std::move(host), port, Pauses(), parent) {}
    BaresipFollower(QString host, quint16 port, Pauses pauses, QObject *parent = nullptr);
    // The socket's last signals must not reach a half-destroyed follower.
    ~BaresipFollower() override;
    void start();

    // The caller's number in a peer URI: the user part of a sip: or sips: URI, or the
    // number of a tel: URI (parameters and percent-encoding removed); null when there
    // is none or it does not look like a number.
    static QString NumberFromPeerUri(const QString &uri);
    // Whether `number` is long enough to be looked up (at least 5 digits; shorter ones
    // are extensions).
    static bool WorthLookingUp(const QString &number);
    // Moves every whole netstring at the start of `buffer` into `messages`; false when
    // the buffer holds something that is no netstring.
    static bool TakeNetstrings(QByteArray &buffer, QList<QByteArray> &messages);

signals:
    // An incoming call rings; `number` may be null (an anonymous caller).
    void incomingCall(const QString &callId, const QString &number);
    void outgoingCall(const QString &callId);
    // `number`: the caller's, for an incoming call that rang no CALL_INCOMING (answered
    // at once); null otherwise.
    void callEstablished(const QString &callId, bool incoming, const QString &number, bool unannounced);
    void callClosed(const QString &callId);
    // false: baresip went away, and every call with it.
    void connectionChanged(bool connected);

private:
    void connectNow();
    void onConnected();
    void onDisconnected();
    void onReadable();
    void handle(const QByteArray &message);
    void reset(const QString &why);
    // Writes `state` to the log unless it is the state last written.
    void logState(const QString &state);
    QString where() const;
    void announce(const QString &callId);

    const QString m_host;
    const quint16 m_port;
    const Pauses m_pauses;
    QTcpSocket m_socket;
    QTimer m_retry;
    int m_pauseMs;
    QByteArray m_buffer;
    QList<QString> m_announced; // incoming calls that rang with CALL_INCOMING, oldest first
    // The connection now up: when it came, whether it brought a readable event, and
    // why it is being dropped (null when baresip dropped it).
    QElapsedTimer m_up;
    bool m_heardEvent = false;
    QString m_dropReason;
    // The last connections were dropped before they proved themselves.
    bool m_dropping = false;
    QString m_loggedState;
};

} // namespace Qel::Host

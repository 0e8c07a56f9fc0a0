#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace Qel::Host {

// Follows a running baresip through its ctrl_tcp module: netstring-framed JSON events
// over TCP. It turns the call events into the few signals a host needs, connects
// again with a growing pause (0.5 s up to 30 s) while baresip is not there or after it
// went away, and drops a connection that sends anything it cannot read (one log line).
// Nothing that arrives on the socket is run or used as a path: a number only ever
// becomes a look-up's search term.
class BaresipFollower : public QObject
{
    Q_OBJECT
public:
    // The events read, named as baresip 1.0 names them.
    static constexpr const char *CallIncoming = "CALL_INCOMING";
    static constexpr const char *CallOutgoing = "CALL_OUTGOING";
    static constexpr const char *CallRinging = "CALL_RINGING";
    static constexpr const char *CallEstablished = "CALL_ESTABLISHED";
    static constexpr const char *CallClosed = "CALL_CLOSED";
    // A netstring longer than this is no event.
    static constexpr qsizetype MaxMessageBytes = 1024 * 1024;

    BaresipFollower(QString host, quint16 port, QObject *parent = nullptr);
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

    const QString m_host;
    const quint16 m_port;
    QTcpSocket m_socket;
    QTimer m_retry;
    int m_pauseMs = 500;
    QByteArray m_buffer;
    QSet<QString> m_announced; // incoming calls that rang with CALL_INCOMING
    bool m_loggedUnreadable = false;
    bool m_loggedUnreachable = false;
};

} // namespace Qel::Host

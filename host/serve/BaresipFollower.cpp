/*
 * Keeps one TCP connection to baresip and turns its messages into call signals. start() opens the
 * first connection; from then on onReadable() collects bytes in m_buffer, TakeNetstrings() cuts
 * them into messages and handle() reads each as JSON and emits. Every way a connection can end, or
 * fail to begin, leads to onDisconnected(), which picks the pause and arms m_retry for the next
 * connectNow(). m_up is valid just while a connection stands, and that is how a lost connection is
 * told from one that never came about.
 */
#include "host/serve/BaresipFollower.h"

#include "platform/SystemLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace Qel::Host {

BaresipFollower::BaresipFollower(QString host, quint16 port, Pauses pauses, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_port(port)
    , m_pauses(pauses)
    , m_pauseMs(pauses.firstMs)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &BaresipFollower::connectNow);
    connect(&m_socket, &QTcpSocket::connected, this, &BaresipFollower::onConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &BaresipFollower::onDisconnected);
    // A failed attempt to connect reports an error but no disconnected(), so without this no retry
    // would follow. When a lost connection reports both, the second call finds m_retry running and
    // does nothing.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &BaresipFollower::onReadable);
    // What arrives faster than it is read waits in the kernel (and slows the peer), not
    // in this process: a flood costs no memory.
    m_socket.setReadBufferSize(MaxMessageBytes + 16);
}

BaresipFollower::~BaresipFollower()
{
    // The order counts: abort() on an open connection emits disconnected(), which would otherwise
    // run onDisconnected() and arm the timer again.
    m_socket.disconnect(this);
    m_socket.abort();
}

void BaresipFollower::start()
{
    connectNow();
}

void BaresipFollower::connectNow()
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
    // Half a netstring left from the last connection would spoil the framing of the new stream.
    m_buffer.clear();
    m_up.invalidate();
    m_socket.connectToHost(m_host, m_port);
}

QString BaresipFollower::where() const
{
    return QStringLiteral("baresip at %1:%2").arg(m_host).arg(m_port);
}

void BaresipFollower::logState(const QString &state)
{
    if (state == m_loggedState)
        return;
    m_loggedState = state;
    SystemLog::Write(QStringLiteral("qel serve: %@"), {state});
}

void BaresipFollower::onConnected()
{
    m_up.start();
    m_heardEvent = false;
    m_dropReason.clear();
    // After drops, a connection says it follows only once it has brought an event.
    if (!m_dropping)
        logState(QStringLiteral("following %1").arg(where()));
    emit connectionChanged(true);
}

void BaresipFollower::onDisconnected()
{
    // A running timer means this end has been dealt with. It happens in reset(), where abort() may
    // already have come here through the signal before the direct call.
    if (m_retry.isActive())
        return;
    int ceilingMs = m_pauses.maxMs;
    if (m_up.isValid()) {
        // A connection that reset() dropped for its content never counts as lasting, however long
        // it was up.
        const bool lasted = m_up.elapsed() >= m_pauses.stableMs && m_dropReason.isNull();
        const bool good = lasted && m_heardEvent;
        m_up.invalidate();
        // The calls of a connection that went away are over: connectionChanged says so.
        m_announced.clear();
        emit connectionChanged(false);
        // A good connection's end is not logged. If the next try succeeds, the state is again
        // "following", which logState() leaves out as a repeat.
        if (good) {
            m_pauseMs = m_pauses.firstMs;
            m_dropping = false;
        } else if (lasted) {
            // It stayed up but brought nothing readable: the suspicion of a rival client is
            // lifted, yet the pause keeps growing.
            m_dropping = false;
            logState(QStringLiteral("%1 closed the connection; trying again in growing pauses up to %2 s")
                         .arg(where())
                         .arg(ceilingMs / 1000));
        } else {
            // Dropped before it proved itself: another client of baresip's one control
            // connection, or a peer that is no baresip. Either way, not worth a fight.
            ceilingMs = m_pauses.yieldMaxMs;
            m_dropping = true;
            if (!m_dropReason.isNull())
                logState(QStringLiteral("%1 sent something unreadable (%2); trying again in growing pauses up to %3 s")
                             .arg(where(), m_dropReason)
                             .arg(ceilingMs / 1000));
            else
                logState(QStringLiteral("%1 closed the connection (another client may hold its one control connection); "
                                        "trying again in growing pauses up to %2 s")
                             .arg(where())
                             .arg(ceilingMs / 1000));
        }
    } else {
        // Not there: looked for again at least every maxMs, whatever came before.
        m_pauseMs = std::min(m_pauseMs, m_pauses.maxMs);
        m_dropping = false;
        QString why = m_socket.errorString();
        if (!why.isEmpty())
            why[0] = why[0].toLower();
        logState(QStringLiteral("%1 is not there: %2; trying again in growing pauses up to %3 s")
                     .arg(where(), why)
                     .arg(ceilingMs / 1000));
    }
    // The current pause is used first and then doubled for the next time. With the default values,
    // a baresip that stays away is tried after 500, 1000, 2000, 4000, 8000, 16000 and then every
    // 30000 ms; under the yield ceiling the doubling goes on through 256000 to 300000 ms.
    m_retry.start(m_pauseMs);
    m_pauseMs = std::min(m_pauseMs * 2, ceilingMs);
}

void BaresipFollower::reset(const QString &why)
{
    // Reason and flag must be set before abort(), because its disconnected() signal runs
    // onDisconnected() at once and that reads both.
    m_dropReason = why;
    m_heardEvent = false; // a connection that sends garbage earns no short pause
    m_socket.abort();
    onDisconnected();
}

void BaresipFollower::announce(const QString &callId)
{
    if (m_announced.contains(callId))
        return;
    // The cap bounds the list when calls are never reported closed. A call forgotten this way
    // counts as unannounced if it is established later.
    if (m_announced.size() >= MaxCalls)
        m_announced.removeFirst();
    m_announced.append(callId);
}

bool BaresipFollower::TakeNetstrings(QByteArray &buffer, QList<QByteArray> &messages)
{
    // Each turn reads one "length:payload,". For "5:hello,3:ab" the first colon is at 1, the comma
    // is found at 7 and `at` moves to 8; the second needs 14 bytes but only 12 are there, so
    // "3:ab" stays in the buffer for the next read. On false the buffer is left uncut and the
    // caller drops the connection.
    qsizetype at = 0;
    for (;;) {
        const qsizetype colon = buffer.indexOf(':', at);
        if (colon < 0) {
            // Only digits may wait for their colon, and not too many of them.
            const QByteArrayView rest = QByteArrayView(buffer).sliced(at);
            if (rest.size() > 7 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            break;
        }
        const QByteArrayView digits = QByteArrayView(buffer).sliced(at, colon - at);
        // Seven digits suffice, as MaxMessageBytes is 1048576, and they keep the length far from
        // overflowing. An empty length such as ":" is refused too.
        if (digits.isEmpty() || digits.size() > 7
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const qsizetype length = digits.toLongLong();
        if (length > MaxMessageBytes)
            return false;
        if (buffer.size() < colon + 1 + length + 1)
            break; // the rest has not arrived yet
        if (buffer.at(colon + 1 + length) != ',')
            return false;
        // mid() copies the payload, so the message outlives the removal from the buffer below.
        messages.append(buffer.mid(colon + 1, length));
        at = colon + 1 + length + 1;
    }
    buffer.remove(0, at);
    return true;
}

void BaresipFollower::onReadable()
{
    m_buffer += m_socket.readAll();
    QList<QByteArray> messages;
    if (!TakeNetstrings(m_buffer, messages)) {
        reset(QStringLiteral("not a netstring"));
        return;
    }
    for (const QByteArray &message : std::as_const(messages)) {
        // handle() may have dropped the connection over the message before; what came behind it is
        // then discarded.
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        handle(message);
    }
}

void BaresipFollower::handle(const QByteArray &message)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reset(QStringLiteral("not a JSON object"));
        return;
    }
    const QJsonObject event = document.object();
    // This stands before the "event" test, so any JSON object, a command's response included,
    // proves that the peer is readable.
    if (!m_heardEvent) {
        m_heardEvent = true;
        if (m_dropping)
            logState(QStringLiteral("following %1").arg(where()));
    }
    if (!event.value(QLatin1String("event")).toBool())
        return; // a command's response
    const QString type = event.value(QLatin1String("type")).toString();
    const QString id = event.value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return;
    const bool incoming = event.value(QLatin1String("direction")).toString() == QLatin1String("incoming");
    const QString peer = event.value(QLatin1String("peeruri")).toString();
    // An incoming call's CALL_RINGING matches no branch and is ignored. An outgoing call that
    // reports both CALL_OUTGOING and CALL_RINGING emits outgoingCall() twice, so receivers must
    // bear the repeat.
    if (type == QLatin1String(CallIncoming)) {
        announce(id);
        emit incomingCall(id, NumberFromPeerUri(peer));
    } else if (type == QLatin1String(CallOutgoing) || (type == QLatin1String(CallRinging) && !incoming)) {
        // baresip 1.0 tells of a call it places by its ringing; later ones say CALL_OUTGOING.
        emit outgoingCall(id);
    } else if (type == QLatin1String(CallEstablished)) {
        // Announcing the call here makes a second CALL_ESTABLISHED for the same id arrive as
        // already announced.
        const bool unannounced = incoming && !m_announced.contains(id);
        if (unannounced)
            announce(id);
        emit callEstablished(id, incoming, incoming ? NumberFromPeerUri(peer) : QString(), unannounced);
    } else if (type == QLatin1String(CallClosed)) {
        m_announced.removeOne(id);
        emit callClosed(id);
    }
}

QString BaresipFollower::NumberFromPeerUri(const QString &uri)
{
    // "<sip:%2B12345;x=1@host>" loses its brackets, splits into scheme "sip" and the rest, is cut
    // at "@" to "%2B12345;x=1", then at ";" to "%2B12345", and decodes to "+12345".
    QString text = uri.trimmed();
    if (text.startsWith(QLatin1Char('<')) && text.endsWith(QLatin1Char('>')))
        text = text.mid(1, text.size() - 2);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    const QString scheme = text.left(colon).toLower();
    QString user = text.mid(colon + 1);
    if (scheme == QLatin1String("sip") || scheme == QLatin1String("sips")) {
        const qsizetype at = user.indexOf(QLatin1Char('@'));
        if (at < 0)
            return {};
        user = user.left(at);
        // user;phone-context=... and user:password
        user = user.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0);
    } else if (scheme == QLatin1String("tel")) {
        user = user.section(QLatin1Char(';'), 0, 0);
    } else {
        return {};
    }
    // Decoding comes after the splitting, so an encoded "@" or ";" is never taken for a separator;
    // the character check below then refuses it.
    const QString number = QUrl::fromPercentEncoding(user.toUtf8()).trimmed();
    if (number.isEmpty() || number.size() > 64)
        return {};
    for (const QChar c : number) {
        // isDigit() also accepts the digits of other scripts, hence the limit to ASCII.
        if (!(c.isDigit() && c.unicode() < 0x80) && !QStringLiteral("+-.() *#").contains(c))
            return {}; // a name ("anonymous", "alice"), not a number
    }
    return number;
}

bool BaresipFollower::WorthLookingUp(const QString &number)
{
    // Signs and spaces do not count: "+12 34" has four digits and is not looked up.
    return std::count_if(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }) >= 5;
}

} // namespace Qel::Host

#include "host/serve/BaresipFollower.h"

#include "platform/SystemLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace Qel::Host {

namespace {

constexpr int MaxPauseMs = 30000;

} // namespace

BaresipFollower::BaresipFollower(QString host, quint16 port, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_port(port)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &BaresipFollower::connectNow);
    connect(&m_socket, &QTcpSocket::connected, this, &BaresipFollower::onConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &BaresipFollower::onDisconnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &BaresipFollower::onReadable);
}

BaresipFollower::~BaresipFollower()
{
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
    m_buffer.clear();
    m_socket.connectToHost(m_host, m_port);
}

void BaresipFollower::onConnected()
{
    m_pauseMs = 500;
    m_loggedUnreachable = false;
    SystemLog::Write(QStringLiteral("qel serve: following baresip at %@:%@"), {m_host, QString::number(m_port)});
    emit connectionChanged(true);
}

void BaresipFollower::onDisconnected()
{
    if (m_retry.isActive())
        return;
    if (!m_loggedUnreachable) {
        m_loggedUnreachable = true;
        SystemLog::Write(QStringLiteral("qel serve: baresip at %@:%@ is not there (%@); trying again"),
                         {m_host, QString::number(m_port), m_socket.errorString()});
    }
    // The calls of a connection that went away are over: connectionChanged says so.
    m_announced.clear();
    emit connectionChanged(false);
    m_retry.start(m_pauseMs);
    m_pauseMs = std::min(m_pauseMs * 2, MaxPauseMs);
}

void BaresipFollower::reset(const QString &why)
{
    if (!m_loggedUnreadable) {
        m_loggedUnreadable = true;
        SystemLog::Write(QStringLiteral("qel serve: baresip sent something unreadable (%@); the connection is reset"), {why});
    }
    m_socket.abort();
    onDisconnected();
}

bool BaresipFollower::TakeNetstrings(QByteArray &buffer, QList<QByteArray> &messages)
{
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
    if (!event.value(QLatin1String("event")).toBool())
        return; // a command's response
    const QString type = event.value(QLatin1String("type")).toString();
    const QString id = event.value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return;
    const bool incoming = event.value(QLatin1String("direction")).toString() == QLatin1String("incoming");
    const QString peer = event.value(QLatin1String("peeruri")).toString();
    if (type == QLatin1String(CallIncoming)) {
        m_announced.insert(id);
        emit incomingCall(id, NumberFromPeerUri(peer));
    } else if (type == QLatin1String(CallOutgoing) || (type == QLatin1String(CallRinging) && !incoming)) {
        // baresip 1.0 tells of a call it places by its ringing; later ones say CALL_OUTGOING.
        emit outgoingCall(id);
    } else if (type == QLatin1String(CallEstablished)) {
        const bool unannounced = incoming && !m_announced.contains(id);
        if (unannounced)
            m_announced.insert(id);
        emit callEstablished(id, incoming, incoming ? NumberFromPeerUri(peer) : QString(), unannounced);
    } else if (type == QLatin1String(CallClosed)) {
        m_announced.remove(id);
        emit callClosed(id);
    }
}

QString BaresipFollower::NumberFromPeerUri(const QString &uri)
{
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
    const QString number = QUrl::fromPercentEncoding(user.toUtf8()).trimmed();
    if (number.isEmpty() || number.size() > 64)
        return {};
    for (const QChar c : number) {
        if (!(c.isDigit() && c.unicode() < 0x80) && !QStringLiteral("+-.() *#").contains(c))
            return {}; // a name ("anonymous", "alice"), not a number
    }
    return number;
}

bool BaresipFollower::WorthLookingUp(const QString &number)
{
    return std::count_if(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }) >= 5;
}

} // namespace Qel::Host

/*
 * Serves one connection at a time on a loopback socket: it reads a request, records its raw bytes,
 * sends the fixed answer and closes. The constructor opens the socket and starts the thread, where
 * run() accepts clients and serve() handles each through receive(). Waits for clients and data
 * last about 50 ms, so the loops notice m_stop, which the destructor sets before joining. m_mutex
 * guards the recorded requests, which the test reads from its own thread.
 */
#include "RawHttpServer.h"

#include <QFile>
#include <QMutexLocker>

#include "FakeHttpServer.h"

#include <chrono>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Qel::Test {

namespace {

// Waits up to 50 ms for `fd` to become readable, so the loops can see a stop request.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // Also true when the peer hung up or the socket failed; the read that follows then reports it.
    return ::poll(&p, 1, 50) > 0;
}

} // namespace

RawHttpServer::RawHttpServer(const QByteArray &answer, bool tls)
    : m_answer(answer)
{
    if (tls) {
        m_tls = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_tls, QFile::encodeName(TlsFile("server.pem")).constData());
        SSL_CTX_use_PrivateKey_file(m_tls, QFile::encodeName(TlsFile("server.key")).constData(), SSL_FILETYPE_PEM);
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because run() uses the listener and the TLS context at once.
    m_thread = std::thread([this] { run(); });
}

RawHttpServer::~RawHttpServer()
{
    // The order matters: the thread uses the listener and the context until join returns, so they
    // are released only after it.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(m_tls);
}

QUrl RawHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path));
}

QList<QByteArray> RawHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<QByteArray> RawHttpServer::firstRequestHeaderLines() const
{
    const QList<QByteArray> all = requests();
    if (all.isEmpty())
        return {};
    const QByteArray head = all.first().left(all.first().indexOf("\r\n\r\n"));
    QList<QByteArray> lines = head.split('\n');
    // Splitting at "\n" leaves a "\r" on the lines, which trimming removes.
    for (QByteArray &line : lines)
        line = line.trimmed();
    lines.removeFirst(); // the request line
    return lines;
}

// Returns an open descriptor that the caller must close, or -1 when the port cannot be bound;
// bound is then left unchanged.
int RawHttpServer::bindLoopback(quint16 port, quint16 &bound)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (probe >= 0)
            ::close(probe);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    bound = ntohs(address.sin_port);
    return probe;
}

QUrl RawHttpServer::urlWithoutServer(const QString &path)
{
    quint16 port = 0;
    ::close(bindLoopback(0, port)); // bound but never listening: connections are refused
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

QByteArray RawHttpServer::response(int status, const QByteArray &body)
{
    // The length counts bytes, not characters, as the client reads by it. The reason phrase is
    // "Status" for any code.
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: text/xml; charset=utf-8\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void RawHttpServer::run()
{
    while (!m_stop) {
        if (!readable(m_listener))
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        // The next client waits in the backlog until this returns; with a null answer, that is
        // when the server stops.
        serve(client);
        ::close(client);
    }
}

ssize_t RawHttpServer::receive(int client, ssl_st *ssl, char *buffer, size_t size)
{
    // A positive result is a byte count, 0 means the connection has ended, and -1 means nothing
    // yet, so the caller tries again.
    if (!ssl) {
        if (!readable(client))
            return -1;
        return ::recv(client, buffer, size, 0);
    }
    // Bytes that OpenSSL has already decrypted no longer show up in poll, so they are asked for
    // first; otherwise the rest of a request could seem not to arrive.
    if (SSL_pending(ssl) == 0 && !readable(client))
        return -1;
    const int n = SSL_read(ssl, buffer, int(size));
    if (n > 0)
        return n;
    const int error = SSL_get_error(ssl, n);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? -1 : 0;
}

void RawHttpServer::serve(int client)
{
    SSL *ssl = nullptr;
    if (m_tls) {
        // The handshake waits at most a poll at a time, so a stop is seen.
        timeval wait{0, 50 * 1000};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ssl = SSL_new(m_tls);
        SSL_set_fd(ssl, client);
        int accepted = 0;
        while (!m_stop && (accepted = SSL_accept(ssl)) <= 0) {
            // A receive timeout can show up as WANT_READ or as a system error with EAGAIN. Both
            // mean another try; other errors end the handshake.
            const int error = SSL_get_error(ssl, accepted);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE
                && !(error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)))
                break;
        }
        // A failed handshake leaves no entry in m_requests.
        if (accepted <= 0) {
            SSL_free(ssl);
            return;
        }
    }
    QByteArray received;
    // -1 until the blank line after the headers has arrived, since the full length is unknown
    // before that.
    qsizetype expected = -1;
    while (!m_stop && (expected < 0 || received.size() < expected)) {
        char buffer[4096];
        const ssize_t n = receive(client, ssl, buffer, sizeof buffer);
        if (n < 0)
            continue;
        // The client closed early; what came so far is still recorded, even if it is nothing.
        if (n == 0)
            break;
        received.append(buffer, n);
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (expected < 0 && headEnd >= 0) {
            qsizetype length = 0;
            for (const QByteArray &line : received.left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // With the headers ending at byte 100 and a Content-Length of 20, the request is
            // complete at 124 bytes. Without that header, it ends at the blank line.
            expected = headEnd + 4 + length;
        }
    }
    {
        // Recorded before the answer is sent, so a client that has its answer finds the request in
        // requests().
        QMutexLocker lock(&m_mutex);
        m_requests.append(received);
    }
    // Null is not the same as empty: an empty answer goes on to the branches below, and the
    // connection is then closed.
    if (m_answer.isNull()) {
        while (!m_stop) // hold the connection open without a word
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (ssl) {
        SSL_write(ssl, m_answer.constData(), int(m_answer.size()));
        SSL_shutdown(ssl);
    } else {
        ::send(client, m_answer.constData(), size_t(m_answer.size()), MSG_NOSIGNAL);
    }
    // Accepts null for plain HTTP. It leaves the descriptor open, which run() closes.
    SSL_free(ssl);
}

} // namespace Qel::Test

#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QUrl>

#include <atomic>
#include <thread>

struct ssl_ctx_st;
struct ssl_st;

namespace Qel::Test {

// A minimal HTTP/1.1 peer on 127.0.0.1 over plain sockets, for what cpp-httplib cannot
// show: the request exactly as it came off the wire (header fields in order), and a
// peer that accepts a request and never answers. One connection at a time; over TLS
// (the test CA's server certificate) where asked.
class RawHttpServer
{
public:
    // Replies `answer` (a complete HTTP response) to each request and closes the
    // connection; a null `answer` never replies.
    explicit RawHttpServer(const QByteArray &answer, bool tls = false);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer &) = delete;
    RawHttpServer &operator=(const RawHttpServer &) = delete;

    QUrl url(const QString &path = QStringLiteral("/")) const;
    // The raw requests received (head and body).
    QList<QByteArray> requests() const;
    // The header lines of the first request, in order, without the request line.
    QList<QByteArray> firstRequestHeaderLines() const;

    // An http URL on 127.0.0.1 at a port nothing listens on (it was free a moment ago).
    static QUrl urlWithoutServer(const QString &path = QStringLiteral("/"));
    // A TCP socket bound to 127.0.0.1 at `port` (0: a free one), not listening, and the
    // port it got in `bound`; -1 when that port is taken. The caller closes it.
    static int bindLoopback(quint16 port, quint16 &bound);

    // A complete response with the given status and text/xml body.
    static QByteArray response(int status, const QByteArray &body);

private:
    void run();
    void serve(int client);
    // One read or write of the connection, through TLS where it runs; below 0 when it
    // would wait (try again), 0 at its end.
    ssize_t receive(int client, ::ssl_st *ssl, char *buffer, size_t size);

    QByteArray m_answer;
    ::ssl_ctx_st *m_tls = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

} // namespace Qel::Test

/*
 * Runs a local web server on its own thread: both constructors end in start(), which installs one
 * route for GET and POST, binds a port and waits until the loop runs. The route records the
 * request and its client port, then calls the current handler. Server threads and the test share
 * the handler, the request list and the port set, so m_mutex guards them; the handshake counter is
 * atomic instead.
 */
#include "FakeHttpServer.h"

#include <QMutexLocker>

#include <openssl/ssl.h>

namespace Qel::Test {

namespace {

void countHandshake(const SSL *ssl, int where, int)
{
    if (where & SSL_CB_HANDSHAKE_DONE) {
        auto *counter = static_cast<std::atomic<int> *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        if (counter)
            ++*counter;
    }
}

} // namespace

QByteArray FakeHttpServer::Request::header(const char *name) const
{
    // A header that was not sent gives a null array, one sent empty gives an empty array that is
    // not null.
    const auto it = headers.find(name);
    return it == headers.end() ? QByteArray() : QByteArray::fromStdString(it->second);
}

FakeHttpServer::FakeHttpServer()
    : m_server(std::make_unique<httplib::Server>())
{
    start();
}

FakeHttpServer::FakeHttpServer(const QString &certificateFile, const QString &keyFile)
    : m_tls(true)
{
    auto server = std::make_unique<httplib::SSLServer>(certificateFile.toLocal8Bit().constData(),
                                                       keyFile.toLocal8Bit().constData());
    // Counter and callback must be in place before start(), or early handshakes would go
    // uncounted.
    SSL_CTX_set_app_data(server->ssl_context(), &m_handshakes);
    SSL_CTX_set_info_callback(server->ssl_context(), countHandshake);
    m_server = std::move(server);
    start();
}

void FakeHttpServer::start()
{
    m_handler = [](const httplib::Request &, httplib::Response &res) { res.status = 404; };
    const auto route = [this](const httplib::Request &req, httplib::Response &res) {
        // The handler is copied under the lock and called outside it, so a slow one blocks neither
        // other connections nor requests().
        Handler handler;
        {
            QMutexLocker lock(&m_mutex);
            Request recorded{QByteArray::fromStdString(req.method), QByteArray::fromStdString(req.path),
                             req.headers, QByteArray::fromStdString(req.body), req.remote_port};
            m_requests.append(recorded);
            m_clientPorts.insert(req.remote_port);
            handler = m_handler;
        }
        handler(req, res);
    };
    // Answers go out in several writes; without this, Nagle's algorithm and the client's
    // delayed ACK add some 40 ms to every exchange.
    m_server->set_tcp_nodelay(true);
    // The library's default closes a connection after five requests; web servers in
    // front of the real peers keep one open for a hundred or more.
    m_server->set_keep_alive_max_count(100);
    m_server->Get(".*", route);
    m_server->Post(".*", route);
    // Binding before the thread starts means the port is known when the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only ends a loop that has started.
    while (!m_server->is_running())
        std::this_thread::yield();
}

FakeHttpServer::~FakeHttpServer()
{
    // The thread uses the members, so it must have ended before they are destroyed.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void FakeHttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

void FakeHttpServer::answer(int status, const QByteArray &body)
{
    setHandler([status, body](const httplib::Request &, httplib::Response &res) {
        res.status = status;
        res.set_content(body.toStdString(), "text/xml; charset=utf-8");
    });
}

QUrl FakeHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path));
}

QList<FakeHttpServer::Request> FakeHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FakeHttpServer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    // Requests from client ports 50001, 50001 and 50002 give 2.
    return int(m_clientPorts.size());
}

} // namespace Qel::Test

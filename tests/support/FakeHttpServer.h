#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace Qel::Test {

// A local HTTP or HTTPS peer on 127.0.0.1 (cpp-httplib) that answers every request
// through one handler and records what it received. Started by the constructor,
// stopped by the destructor.
class FakeHttpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        httplib::Headers headers; // by name, not in wire order (see RawHttpServer)
        QByteArray body;
        int remotePort = 0;
        QByteArray header(const char *name) const;
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // Plain HTTP.
    FakeHttpServer();
    // HTTPS with the PEM certificate chain and key.
    FakeHttpServer(const QString &certificateFile, const QString &keyFile);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer &) = delete;
    FakeHttpServer &operator=(const FakeHttpServer &) = delete;

    void setHandler(Handler handler);
    // Every request gets this status and body as text/xml.
    void answer(int status, const QByteArray &body);

    int port() const { return m_port; }
    QUrl url(const QString &path = QStringLiteral("/")) const;

    QList<Request> requests() const;
    // TCP connections that carried at least one request (told apart by client port).
    int connectionCount() const;
    // TLS handshakes the server completed (HTTPS only).
    int handshakeCount() const { return m_handshakes.load(); }

private:
    void start();

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_tls = false;
    mutable QMutex m_mutex;
    Handler m_handler;
    QList<Request> m_requests;
    std::set<int> m_clientPorts;
    std::atomic<int> m_handshakes{0};
};

// A file of the test CA's set: "ca.pem", "server.pem", "server.key", "wronghost.pem".
inline QString TlsFile(const char *file)
{
    return QStringLiteral(QEL_TEST_TLS_DIR "/") + QLatin1String(file);
}

} // namespace Qel::Test

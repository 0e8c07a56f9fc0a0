#pragma once

#include "platform/InstallationConfig.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace Qel {

// Header fields in the order they go on the wire (or came off it).
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request, ready to send.
struct HttpRequest
{
    QByteArray method = QByteArrayLiteral("GET"); // "GET" or "POST"
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
};

// The outcome of one exchange. A transport failure (no answer, refused connection,
// time-out, certificate rejected) leaves `error` set and `status` 0; any answer the
// server gave, error statuses included, leaves `error` null.
struct HttpResponse
{
    long status = 0;
    QUrl url;            // the address that gave the final answer (after redirects)
    HttpHeaders headers; // of the final answer
    QByteArray body;
    QString error; // readable description of the transport failure; null on success
    // The failure is the operation's byte budget (setOperationByteLimit) running out,
    // not the peer: the caller may go on with what it already has.
    bool operationLimitReached = false;

    bool transportFailed() const { return !error.isNull(); }
    // The first value of a header field, compared without regard to case; null when absent.
    QByteArray header(const QByteArray &name) const;
};

// A blocking HTTP(S) client over one libcurl easy handle, so the consecutive requests of
// one client object to one server reuse one connection. Connect and total time-outs and
// an extra CA bundle (trusted beside the system's) come from the installation
// configuration; TLS peer and host verification are always on, and only absolute http
// and https URLs with a host are fetched (anything else fails as a transport error
// before any traffic). An answer body past the configured limit fails the exchange the
// same way, without being kept. Apart from what the protocol needs (Host), the only header fields
// sent are the caller's, in the caller's order; a field with an empty value is sent
// empty. An Accept-Encoding of the caller's (gzip) is sent and the body decoded; the
// size limit applies to the decoded body. A POST never follows a redirect; a GET
// follows up to five, http and https only, and never from https to http.
//
// A transport failure of a synchronous request is noted as the failure of the current
// operation (FailureReport).
//
// Requests of one client run one at a time (a caller's request waits for an
// asynchronous one still running on the same client). Any thread may use a client.
class HttpClient
{
public:
    // Takes the time-outs and the CA bundle of the current Services' configuration.
    HttpClient();
    explicit HttpClient(const InstallationConfig &config);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // "HTTP 404 from https://host/path": an error status with the address that gave
    // it, without its query (which may carry a token).
    static QString StatusReason(long status, const QUrl &url);

    HttpResponse post(const QUrl &url, const HttpHeaders &headers, const QByteArray &body);
    HttpResponse get(const QUrl &url, const HttpHeaders &headers = {});
    HttpResponse send(const HttpRequest &request);

    // Every later request of this client must end by `deadline`: its time-out is cut
    // to what is left, and one made after it fails at once without being sent.
    void setDeadline(std::chrono::steady_clock::time_point deadline);

    // The decoded bodies of every later request of this client together may not pass
    // `bytes`: each answer is capped at what is left, and once it is spent a request
    // fails at once, with `operationLimitReached` set.
    void setOperationByteLimit(qint64 bytes);

    // Runs get() on a worker thread and calls `completion` with its response on the
    // thread of `context`, through that thread's event loop. When `context` is destroyed
    // first, `completion` is never called. The client may be destroyed before the
    // request completes.
    void getAsync(const QUrl &url, const HttpHeaders &headers, QObject *context,
                  std::function<void(const HttpResponse &)> completion);

private:
    struct Handle;
    std::shared_ptr<Handle> m_handle;
};

} // namespace Qel

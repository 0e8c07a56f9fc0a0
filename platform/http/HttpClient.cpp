#include "platform/http/HttpClient.h"

#include "platform/FailureReport.h"
#include "platform/Services.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>

#include <curl/curl.h>
#include <map>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace Qel {

namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The one place that turns a curl result into our description.
QString describeCurlError(CURLcode code, const char *detail)
{
    const QString text = QString::fromUtf8(curl_easy_strerror(code));
    const QString more = QString::fromUtf8(detail).trimmed();
    if (more.isEmpty())
        return text;
    // curl's detail often says the same at its end ("Failed to connect to ... port 1
    // after 0 ms: Couldn't connect to server"): said once.
    if (more.contains(text, Qt::CaseInsensitive))
        return more;
    return text + QStringLiteral(": ") + more;
}

// The body of one answer, kept only up to the installation's limit.
struct BodySink
{
    QByteArray *body = nullptr;
    qint64 limit = 0;
    bool overLimit = false;
};

size_t appendBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<BodySink *>(user);
    const size_t bytes = size * count;
    if (qint64(sink->body->size()) + qint64(bytes) > sink->limit) {
        sink->overLimit = true;
        return 0; // curl ends the transfer with a write error
    }
    sink->body->append(data, qsizetype(bytes));
    return bytes;
}

// Header fields of one exchange; a peer sending without end is cut off.
struct HeaderSink
{
    HttpHeaders *headers = nullptr;
    qint64 bytes = 0;
    bool overLimit = false;
};

constexpr qint64 MaxHeaderBytes = 256 * 1024;

size_t appendHeader(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<HeaderSink *>(user);
    sink->bytes += qint64(size * count);
    if (sink->bytes > MaxHeaderBytes) {
        sink->overLimit = true;
        return 0;
    }
    HttpHeaders *headers = sink->headers;
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // A status line starts the header block of the next answer (a redirect or an
    // interim 1xx): keep only the final answer's fields.
    if (line.startsWith("HTTP/")) {
        headers->clear();
        return size * count;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        headers->append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return size * count;
}

// Only an absolute http or https address with a host is fetched: a scheme-less
// address would otherwise be guessed as plain http and send credentials in clear.
QString refusedAddress(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("invalid address \"%1\"").arg(FailureReport::Address(url));
    const QString scheme = url.scheme().toLower();
    if (url.isRelative() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("not an absolute http or https address: \"%1\"").arg(FailureReport::Address(url));
    if (url.host().isEmpty())
        return QStringLiteral("address without a host: \"%1\"").arg(FailureReport::Address(url));
    return {};
}

// The certificates every HTTPS client of the process trusts: curl's own CA bundle and
// folder, loaded once, plus the installation's extra bundle where one is named (one
// store for each such bundle). Without it every new client (a look-up makes one)
// would parse the whole system bundle again on its first connection.
class SharedCaStores
{
public:
    static SharedCaStores &instance()
    {
        static SharedCaStores stores;
        return stores;
    }

    // The store for `extraBundle` ("" for none), made on first use; nothing when the
    // extra bundle cannot be read, so that a file put right later is read then.
    X509_STORE *storeFor(const QByteArray &extraBundle)
    {
        QMutexLocker lock(&m_mutex);
        const auto known = m_stores.find(extraBundle);
        if (known != m_stores.end())
            return known->second;
        X509_STORE *store = X509_STORE_new();
        if (!store)
            return nullptr;
        if (!m_systemFile.isEmpty())
            X509_STORE_load_file(store, m_systemFile.constData());
        if (!m_systemPath.isEmpty())
            X509_STORE_load_path(store, m_systemPath.constData());
        if (!extraBundle.isEmpty() && X509_STORE_load_file(store, extraBundle.constData()) != 1) {
            X509_STORE_free(store);
            return nullptr;
        }
        m_stores.emplace(extraBundle, store);
        return store;
    }

private:
    SharedCaStores()
    {
        // What curl itself would load: its built-in bundle and folder.
        if (CURL *probe = curl_easy_init()) {
            char *file = nullptr;
            char *path = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file)
                m_systemFile = file;
            if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path)
                m_systemPath = path;
            curl_easy_cleanup(probe);
        }
    }
    ~SharedCaStores()
    {
        for (const auto &[bundle, store] : m_stores)
            X509_STORE_free(store);
    }

    QMutex m_mutex;
    QByteArray m_systemFile;
    QByteArray m_systemPath;
    std::map<QByteArray, X509_STORE *> m_stores;
};

// Puts the process's shared store in the connection's TLS context. curl loads no
// certificates itself (CURLOPT_CAINFO and CURLOPT_CAPATH are unset) and verifies the
// peer and its host name against this store exactly as against its own.
CURLcode useSharedCaStore(CURL *, void *sslContext, void *user)
{
    X509_STORE *store = SharedCaStores::instance().storeFor(*static_cast<const QByteArray *>(user));
    if (!store)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(sslContext), store);
    return CURLE_OK;
}

struct CurlList
{
    curl_slist *list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

} // namespace

struct HttpClient::Handle
{
    QMutex mutex; // one transfer at a time on the easy handle
    CURL *curl = nullptr;
    long connectTimeout = 10;
    long totalTimeout = 30;
    qint64 maxBodyBytes = 4 * 1024 * 1024;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::optional<qint64> operationBytesLeft;
    QByteArray extraCaBundle;

    ~Handle() { curl_easy_cleanup(curl); }

    HttpResponse perform(const HttpRequest &request);
};

HttpResponse HttpClient::Handle::perform(const HttpRequest &request)
{
    QMutexLocker lock(&mutex);
    HttpResponse response;
    if (!curl) {
        response.error = QStringLiteral("HTTP client could not be created");
        return response;
    }
    if (const QString refused = refusedAddress(request.url); !refused.isNull()) {
        response.error = refused;
        return response;
    }
    long timeoutMs = totalTimeout * 1000;
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            response.error = QStringLiteral("the operation ran out of time before this request");
            return response;
        }
        timeoutMs = std::min<long>(timeoutMs, long(left.count()));
    }
    qint64 bodyLimit = maxBodyBytes;
    const bool budgetBinds = operationBytesLeft && *operationBytesLeft < maxBodyBytes;
    if (operationBytesLeft) {
        if (*operationBytesLeft <= 0) {
            response.error = QStringLiteral("the operation's answers reached their limit of bytes");
            response.operationLimitReached = true;
            return response;
        }
        bodyLimit = std::min(bodyLimit, *operationBytesLeft);
    }
    curl_easy_reset(curl); // keeps the connection cache, drops the previous request's options

    const QByteArray url = request.url.toEncoded();
    const bool overTls = request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool isPost = request.method == "POST";
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CurlList headers;
    QByteArray acceptEncoding;
    for (const auto &[name, value] : request.headers) {
        // curl sends Accept-Encoding itself, and then decodes the body it announces.
        if (name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) {
            acceptEncoding = value;
            continue;
        }
        // "Name;" is how curl sends a field with an empty value; "Name:" would remove it.
        headers.add(value.isEmpty() ? name + ';' : name + ": " + value);
    }
    // curl's own defaults that the caller did not ask for.
    const auto callerSets = [&](const char *name) {
        for (const auto &field : request.headers)
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (!callerSets("Accept"))
        headers.add("Accept:");
    if (isPost && !callerSets("Expect"))
        headers.add("Expect:");
    if (isPost && !callerSets("Content-Type"))
        headers.add("Content-Type:");

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useSharedCaStore);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &extraCaBundle);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    if (!acceptEncoding.isEmpty())
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, acceptEncoding.constData());
    BodySink body{&response.body, bodyLimit};
    HeaderSink headerSink{&response.headers};
    // Refused before any byte is read where the answer announces its length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(bodyLimit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerSink);
    if (isPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        // What was asked over TLS is never answered in clear.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, overTls ? "https" : "http,https");
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        response = HttpResponse();
        if ((body.overLimit || code == CURLE_FILESIZE_EXCEEDED) && budgetBinds) {
            response.error = QStringLiteral("the operation's answers reached their limit of bytes");
            response.operationLimitReached = true;
            operationBytesLeft = 0;
        } else if (body.overLimit || code == CURLE_FILESIZE_EXCEEDED)
            response.error = QStringLiteral("the answer is larger than the limit of %1 bytes").arg(bodyLimit);
        else if (overTls && code == CURLE_UNSUPPORTED_PROTOCOL)
            response.error = QStringLiteral("a redirect away from https was refused: ") + describeCurlError(code, errorBuffer);
        else if (headerSink.overLimit)
            response.error = QStringLiteral("the answer's header is larger than %1 bytes").arg(MaxHeaderBytes);
        else
            response.error = describeCurlError(code, errorBuffer);
        return response;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char *effective = nullptr;
    response.url = curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective
        ? QUrl(QString::fromUtf8(effective))
        : request.url;
    if (operationBytesLeft)
        *operationBytesLeft -= response.body.size();
    return response;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[field, value] : headers)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpClient::HttpClient()
    : HttpClient(Services::current()->config)
{
}

HttpClient::HttpClient(const InstallationConfig &config)
    : m_handle(std::make_shared<Handle>())
{
    initCurlOnce();
    m_handle->curl = curl_easy_init();
    m_handle->connectTimeout = config.httpConnectTimeoutSeconds;
    m_handle->totalTimeout = config.httpTotalTimeoutSeconds;
    m_handle->maxBodyBytes = config.httpMaxBodyBytes;
    m_handle->extraCaBundle = config.extraCaBundle.toUtf8();
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::post(const QUrl &url, const HttpHeaders &headers, const QByteArray &body)
{
    return send({QByteArrayLiteral("POST"), url, headers, body});
}

HttpResponse HttpClient::get(const QUrl &url, const HttpHeaders &headers)
{
    return send({QByteArrayLiteral("GET"), url, headers, {}});
}

HttpResponse HttpClient::send(const HttpRequest &request)
{
    HttpResponse response = m_handle->perform(request);
    if (response.transportFailed())
        FailureReport::Note(response.error);
    return response;
}

QString HttpClient::StatusReason(long status, const QUrl &url)
{
    return QStringLiteral("HTTP %1 from %2").arg(status).arg(FailureReport::Address(url));
}

void HttpClient::setDeadline(std::chrono::steady_clock::time_point deadline)
{
    QMutexLocker lock(&m_handle->mutex);
    m_handle->deadline = deadline;
}

void HttpClient::setOperationByteLimit(qint64 bytes)
{
    QMutexLocker lock(&m_handle->mutex);
    m_handle->operationBytesLeft = bytes;
}

namespace detail {

// Carries one completion to the caller's thread. Made and connected on the caller's
// thread while the context is known to be alive; the queued connection is dropped by Qt
// when the context goes first.
class HttpCompletion : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

} // namespace detail

void HttpClient::getAsync(const QUrl &url, const HttpHeaders &headers, QObject *context,
                          std::function<void(const HttpResponse &)> completion)
{
    auto result = std::make_shared<HttpResponse>();
    auto *carrier = new detail::HttpCompletion;
    QObject::connect(
        carrier, &detail::HttpCompletion::finished, context,
        [result, completion = std::move(completion)] { completion(*result); },
        Qt::QueuedConnection);
    QThreadPool::globalInstance()->start([handle = m_handle, url, headers, result, carrier] {
        *result = handle->perform({QByteArrayLiteral("GET"), url, headers, {}});
        emit carrier->finished();
        carrier->deleteLater();
    });
}

} // namespace Qel

#include "HttpClient.moc"

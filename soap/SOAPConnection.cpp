/*
 * Carries out SOAP exchanges with one endpoint: executeMethod() has makeSOAPRequest() build the
 * POST, sends it through m_http, and hands the body to readResponse(), which parses, unwraps,
 * deserializes and checks the type. The response type must have been registered for the request's
 * type beforehand, or every answer to it is refused. m_transportFailure is shared by successive
 * exchanges: once set, it is not cleared, and it stops later sends.
 */
#include "soap/SOAPConnection.h"

#include "platform/FailureReport.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "soap/SOAPEnvelope.h"

namespace Qel {

SOAPConnection::SOAPConnection(const QUrl &soapURL, std::shared_ptr<SOAPDeserializer> deserializer)
    : m_soapURL(soapURL)
    , m_deserializer(std::move(deserializer))
{
    // The time runs from construction, not from the first request, so a connection kept idle uses
    // up its own allowance.
    m_http.setDeadline(std::chrono::steady_clock::now()
                       + std::chrono::seconds(Services::current()->config.httpOperationTimeoutSeconds));
}

SOAPConnection::~SOAPConnection() = default;

void SOAPConnection::registerRequest(const SOAPEntityClass &request, const SOAPEntityClass &response)
{
    // Keyed by the request's type, so registering the same request type again replaces its
    // response type.
    m_responses.insert_or_assign(request.id(), response);
}

std::optional<HttpRequest> SOAPConnection::makeSOAPRequest(const QString &method, const SOAPEntity &message,
                                                           SOAPError &error) const
{
    XmlNodePtr element = message.serializeWithName(method, error);
    if (!element) {
        SystemLog::Write(QStringLiteral("cannot serialize message"));
        return std::nullopt;
    }
    SOAPEnvelope envelope;
    envelope.addToBody(std::move(element));

    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = m_soapURL;
    // The body must be written before the headers, since Content-Length is taken from its size in
    // bytes.
    request.body = envelope.XMLData();
    request.headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/xml; charset=utf-8")},
        {QByteArrayLiteral("SOAPAction"), QByteArray()},
        {QByteArrayLiteral("Content-Length"), QByteArray::number(request.body.size())},
    };
    return request;
}

std::shared_ptr<SOAPEntity> SOAPConnection::executeMethod(const QString &method, const SOAPEntity &message,
                                                          SOAPError &error)
{
    const std::optional<HttpRequest> request = makeSOAPRequest(method, message, error);
    if (!request)
        return nullptr;
    // The message is serialized before this test, so one that cannot be written reports that cause
    // even after a transport failure.
    if (!m_transportFailure.isNull()) {
        error.set(m_transportFailure); // logged when it happened
        return nullptr;
    }
    const HttpResponse answer = m_http.send(*request);
    if (answer.transportFailed()) {
        // Kept for the later calls. HttpClient notes the transport failure in FailureReport
        // itself, so it is not noted again here.
        m_transportFailure = answer.error;
        error.set(answer.error);
        SystemLog::Write(QStringLiteral("conn error %@"), {error.description()});
        return nullptr;
    }
    // The body is read whatever the HTTP status, because a SOAP fault usually arrives with status
    // 500 and its text is wanted.
    std::shared_ptr<SOAPEntity> response = readResponse(SOAPEntityClass::ofInstance(message), answer.body, error);
    if (!response) {
        // The service's own fault says most; an error page at least where it came from.
        if (error.description().startsWith(QLatin1String("SOAP fault")))
            FailureReport::Note(error.description());
        else if (answer.status >= 300) // an error page, or a redirect a POST does not follow
            FailureReport::Note(HttpClient::StatusReason(answer.status, answer.url));
        else
            FailureReport::Note(error.description().isEmpty()
                                    ? QStringLiteral("the answer is not the SOAP message expected")
                                    : QStringLiteral("the answer is not readable: ") + error.description());
    }
    return response;
}

std::shared_ptr<SOAPEntity> SOAPConnection::readResponse(const SOAPEntityClass &requestType, const QByteArray &body,
                                                         SOAPError &error) const
{
    const XmlDocPtr doc = parseXmlDocument(body, error);
    if (!doc) {
        SystemLog::Write(QStringLiteral("xml error %@"), {error.description()});
        return nullptr;
    }
    const std::optional<SOAPEnvelope> envelope = SOAPEnvelope::envelopeFromDocument(doc);
    if (!envelope) {
        SystemLog::Write(QStringLiteral("not a SOAP envelope"));
        return nullptr;
    }
    // A connection without a deserializer fails here like an answer that could not be read.
    std::shared_ptr<SOAPEntity> response = m_deserializer ? m_deserializer->deserialize(*envelope, error) : nullptr;
    if (!response) {
        SystemLog::Write(QStringLiteral("deserialization error %@"), {error.description()});
        return nullptr;
    }
    const auto expected = m_responses.find(requestType.id());
    // A well-formed message of another type is refused, so a caller may rely on the type it
    // registered.
    if (expected == m_responses.end() || !(expected->second == SOAPEntityClass::ofInstance(*response))) {
        SystemLog::Write(QStringLiteral("unexpected response received"));
        return nullptr;
    }
    // On success the caller's error is emptied, whatever it held before.
    error.clear();
    return response;
}

} // namespace Qel

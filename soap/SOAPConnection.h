#pragma once

#include "platform/http/HttpClient.h"
#include "soap/SOAPDeserializer.h"
#include "soap/SOAPEntity.h"
#include "soap/SOAPEntityClass.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>

namespace Qel {

// The transport of one SOAP endpoint: it writes a message into an envelope, posts it,
// and reads the answer back through its deserializer. Every failure is logged (one line
// of the system log) and returns nothing, the cause in the error out-parameter.
//
// Blocks the calling thread for the whole exchange; one caller at a time. Its HTTP
// client lives as long as the connection, so consecutive exchanges reuse one TCP (and
// TLS) connection to the server.
//
// A connection serves one operation of its caller (a login and what follows): all its
// exchanges end within the configured operation time-out, and once one failed at the
// transport, the later ones fail at once without being sent, so one unreachable server
// costs one time-out, not one per request.
class SOAPConnection
{
public:
    // Takes the HTTP settings of the current Services' configuration.
    SOAPConnection(const QUrl &soapURL, std::shared_ptr<SOAPDeserializer> deserializer);
    virtual ~SOAPConnection();
    SOAPConnection(const SOAPConnection &) = delete;
    SOAPConnection &operator=(const SOAPConnection &) = delete;

    const QUrl &soapURL() const { return m_soapURL; }
    const std::shared_ptr<SOAPDeserializer> &deserializer() const { return m_deserializer; }

    // The response type expected for a request type; adds or replaces.
    void registerRequest(const SOAPEntityClass &request, const SOAPEntityClass &response);
    template<class Request, class Response>
    void registerRequest()
    {
        registerRequest(SOAPEntityClass::of<Request>(), SOAPEntityClass::of<Response>());
    }

    // The POST that carries `message` as the method element `method`; nothing (and the
    // log line "cannot serialize message") when the message cannot be written.
    std::optional<HttpRequest> makeSOAPRequest(const QString &method, const SOAPEntity &message,
                                               SOAPError &error) const;
    // Sends `message` as `method` and returns the response registered for the message's
    // type, or nothing. The HTTP status is not looked at.
    std::shared_ptr<SOAPEntity> executeMethod(const QString &method, const SOAPEntity &message, SOAPError &error);

    // The answer side of executeMethod: parses `body` and returns the response
    // registered for `requestType`, or nothing with the failure logged.
    std::shared_ptr<SOAPEntity> readResponse(const SOAPEntityClass &requestType, const QByteArray &body,
                                             SOAPError &error) const;

private:
    QUrl m_soapURL;
    std::shared_ptr<SOAPDeserializer> m_deserializer;
    std::unordered_map<std::type_index, SOAPEntityClass> m_responses;
    HttpClient m_http;
    QString m_transportFailure; // the first one; null while none happened
};

} // namespace Qel

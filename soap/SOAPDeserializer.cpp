/*
 * Turns the single message in a SOAP body into an entity object. Types are registered under the
 * element's qualified name; deserialize() finds the type for the element it meets, creates an
 * entity and lets that fill itself. A null result may come with an untouched error, as for an
 * unregistered name, so callers must test the pointer.
 */
#include "soap/SOAPDeserializer.h"

namespace Qel {

SOAPDeserializer::~SOAPDeserializer() = default;

void SOAPDeserializer::registerMessage(const QString &qualifiedName, const SOAPEntityClass &type)
{
    m_messages.insert(qualifiedName, type);
}

std::optional<SOAPElement> SOAPDeserializer::getMessageElement(const SOAPEnvelope &envelope)
{
    const QList<SOAPElement> children = envelope.bodyChildren();
    // An empty body and one with several elements are both refused, since neither names one
    // message.
    if (children.size() != 1)
        return std::nullopt;
    return children.first();
}

std::shared_ptr<SOAPEntity> SOAPDeserializer::deserialize(const SOAPEnvelope &envelope, SOAPError &error) const
{
    const std::optional<SOAPElement> message = getMessageElement(envelope);
    if (!message)
        return nullptr;
    // A SOAP 1.1 Fault is no message of the service's: its fault string says why.
    if (message->localName() == QLatin1String("Fault")
        && message->namespaceURI() == QLatin1String("http://schemas.xmlsoap.org/soap/envelope/")) {
        // Whitespace runs are collapsed, so a fault string broken over two lines reads as one.
        // SOAPConnection::executeMethod() recognises the "SOAP fault" prefix set below.
        QString reason;
        for (const SOAPElement &child : message->childElements()) {
            if (child.localName() == QLatin1String("faultstring"))
                reason = child.textContent().simplified();
        }
        error.set(reason.isEmpty() ? QStringLiteral("SOAP fault") : QStringLiteral("SOAP fault: ") + reason);
        return nullptr;
    }
    const auto type = m_messages.constFind(message->qualifiedName());
    if (type == m_messages.constEnd())
        return nullptr;
    std::shared_ptr<SOAPEntity> entity = type->create();
    // An entity that fails while filling itself is dropped, so no half-read message is returned.
    if (!entity || !entity->deserialize(*message, error))
        return nullptr;
    return entity;
}

} // namespace Qel

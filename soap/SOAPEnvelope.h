#pragma once

#include "soap/SOAPElement.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace Qel {

// The envelope of one request being built or of one parsed answer.
class SOAPEnvelope
{
public:
    static constexpr const char *EnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
    static constexpr const char *EncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
    static constexpr const char *SchemaNamespace = "http://www.w3.org/2001/XMLSchema";
    static constexpr const char *SchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
    // Bound to the prefix "tns"; no request element uses it.
    static constexpr const char *TargetNamespace = "http://www.sugarcrm.com/sugarcrm";

    // A new request envelope: "SOAP-ENV:Envelope" declaring SOAP-ENV, SOAP-ENC, xsd,
    // xsi and tns in that order, then SOAP-ENV:encodingStyle; an empty "SOAP-ENV:Body"
    // as its only child and no Header.
    SOAPEnvelope();
    // Wraps a parsed document. When either is missing, both stay empty.
    SOAPEnvelope(XmlDocPtr doc, const SOAPElement &body);

    // The envelope of a parsed document: the root's local name is "Envelope" and the
    // Body is the root's first child whose local name is "Body"; prefixes and namespace
    // URIs are not looked at. Nothing otherwise.
    static std::optional<SOAPEnvelope> envelopeFromDocument(const XmlDocPtr &doc);

    // The document serialised as UTF-8, without indentation, with an XML declaration.
    QByteArray XMLData() const;
    // Appends `element` as Body's last child; the envelope takes it over.
    void addToBody(XmlNodePtr element);
    QList<SOAPElement> bodyChildren() const;

    const XmlDocPtr &doc() const { return m_doc; }
    const SOAPElement &body() const { return m_body; }

private:
    XmlDocPtr m_doc;
    SOAPElement m_body;
};

} // namespace Qel

/*
 * Holds a SOAP document together with its Body element, either newly built for a request or found
 * in a parsed answer. A request is filled through addToBody() and written out by XMLData(); an
 * answer enters through envelopeFromDocument() and is read with bodyChildren().
 */
#include "soap/SOAPEnvelope.h"

#include <libxml/tree.h>

namespace Qel {

namespace {

const xmlChar *xml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

} // namespace

SOAPEnvelope::SOAPEnvelope()
    : m_doc(newXmlDocument())
{
    xmlNode *root = xmlNewDocNode(m_doc.get(), nullptr, xml("Envelope"), nullptr);
    xmlDocSetRootElement(m_doc.get(), root);
    xmlNs *env = xmlNewNs(root, xml(EnvelopeNamespace), xml("SOAP-ENV"));
    // SOAPEntity writes names such as "xsi:type" and values such as "xsd:string" as plain text, so
    // these prefixes must be declared here under exactly these spellings.
    xmlNewNs(root, xml(EncodingNamespace), xml("SOAP-ENC"));
    xmlNewNs(root, xml(SchemaNamespace), xml("xsd"));
    xmlNewNs(root, xml(SchemaInstanceNamespace), xml("xsi"));
    xmlNewNs(root, xml(TargetNamespace), xml("tns"));
    // The root had to exist before a namespace could be declared on it, so its own namespace is
    // attached afterwards.
    xmlSetNs(root, env);
    xmlNewNsProp(root, env, xml("encodingStyle"), xml(EncodingNamespace));
    m_body = SOAPElement(m_doc, xmlNewChild(root, env, xml("Body"), nullptr));
}

SOAPEnvelope::SOAPEnvelope(XmlDocPtr doc, const SOAPElement &body)
{
    if (doc && !body.isNull()) {
        m_doc = std::move(doc);
        m_body = body;
    }
}

std::optional<SOAPEnvelope> SOAPEnvelope::envelopeFromDocument(const XmlDocPtr &doc)
{
    if (!doc)
        return std::nullopt;
    const SOAPElement root = SOAPElement::documentElement(doc);
    // Only local names are compared, here and for Body, so the prefix and namespace URI do not
    // matter.
    if (root.isNull() || root.localName() != QLatin1String("Envelope"))
        return std::nullopt;
    for (const SOAPElement &child : root.childElements()) {
        if (child.localName() == QLatin1String("Body"))
            return SOAPEnvelope(doc, child);
    }
    return std::nullopt;
}

QByteArray SOAPEnvelope::XMLData() const
{
    if (!m_doc)
        return {};
    xmlChar *bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(m_doc.get(), &bytes, &size, "UTF-8", 0);
    // If the dump fails, the pointer stays null and the size 0, which gives an empty array.
    QByteArray data(reinterpret_cast<const char *>(bytes), size);
    xmlFree(bytes);
    return data;
}

void SOAPEnvelope::addToBody(XmlNodePtr element)
{
    if (!element || m_body.isNull())
        return;
    XmlNode *node = element.release();
    // The smart pointer has already let go, so a node the tree did not accept has to be freed by
    // hand.
    if (!xmlAddChild(m_body.node(), node))
        xmlFreeNode(node);
}

QList<SOAPElement> SOAPEnvelope::bodyChildren() const
{
    return m_body.childNodes();
}

} // namespace Qel

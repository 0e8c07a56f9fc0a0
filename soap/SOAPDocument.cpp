/*
 * Builds SOAP 1.1 requests by joining strings and reads answers by walking the parsed tree,
 * matching on namespace URI and local name. A request goes from Element to Envelope, which returns
 * UTF-8 bytes. An answer is entered at its root element, where BodyContent finds the payload and
 * FaultString builds on it to recognise a fault. No state is kept between calls, so they may come
 * in any order.
 */
#include "soap/SOAPDocument.h"

#include "soap/XmlEscape.h"

#include <libxml/tree.h>

namespace Qel {

QByteArray SOAPDocument::Envelope(const QString &headerXml, const QString &bodyXml)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">");
    if (!headerXml.isEmpty())
        xml += QStringLiteral("<soapenv:Header>") + headerXml + QStringLiteral("</soapenv:Header>");
    xml += QStringLiteral("<soapenv:Body>") + bodyXml + QStringLiteral("</soapenv:Body></soapenv:Envelope>");
    return xml.toUtf8();
}

QString SOAPDocument::Element(const QString &name, const QString &text, const QString &nameSpace)
{
    // Only `text` is escaped below; `name` and `nameSpace` go into the markup as they are, so they
    // must already be valid there.
    const QString declaration = nameSpace.isEmpty() ? QString() : QStringLiteral(" xmlns=\"") + nameSpace + QLatin1Char('"');
    return QLatin1Char('<') + name + declaration + QLatin1Char('>') + EscapeXmlCharacterData(text) + QStringLiteral("</")
        + name + QLatin1Char('>');
}

QList<SOAPElement> SOAPDocument::Children(const SOAPElement &parent, const QString &nameSpace, const QString &localName)
{
    QList<SOAPElement> found;
    for (const SOAPElement &child : parent.childElements()) {
        // A child in no namespace has a null URI, which QString compares equal to an empty one, so
        // an empty `nameSpace` selects unqualified children.
        if (child.localName() == localName && child.namespaceURI() == nameSpace)
            found.append(child);
    }
    return found;
}

std::optional<SOAPElement> SOAPDocument::Child(const SOAPElement &parent, const QString &nameSpace,
                                               const QString &localName)
{
    for (const SOAPElement &child : parent.childElements()) {
        if (child.localName() == localName && child.namespaceURI() == nameSpace)
            return child;
    }
    return std::nullopt;
}

std::optional<SOAPElement> SOAPDocument::BodyContent(const SOAPElement &envelope)
{
    if (envelope.localName() != QLatin1String("Envelope") || envelope.namespaceURI() != EnvelopeNamespace())
        return std::nullopt;
    const std::optional<SOAPElement> body = Child(envelope, EnvelopeNamespace(), QStringLiteral("Body"));
    // A Body with only text or comments counts as empty too, since childElements() skips them.
    if (!body || body->childElements().isEmpty())
        return std::nullopt;
    return body->childElements().first();
}

std::optional<QString> SOAPDocument::FaultString(const SOAPElement &envelope)
{
    const std::optional<SOAPElement> content = BodyContent(envelope);
    if (!content || content->localName() != QLatin1String("Fault") || content->namespaceURI() != EnvelopeNamespace())
        return std::nullopt;
    // faultcode and faultstring are unqualified in SOAP 1.1; some servers prefix them.
    QString code;
    QString reason;
    for (const SOAPElement &child : content->childElements()) {
        // Matching ignores the namespace, and a repeated element overwrites the earlier value.
        // simplified() folds line breaks and runs of spaces into single spaces.
        if (child.localName() == QLatin1String("faultstring"))
            reason = child.textContent().simplified();
        else if (child.localName() == QLatin1String("faultcode"))
            code = child.textContent().simplified();
    }
    // A fault never yields an empty string: a blank faultstring with faultcode "soapenv:Server"
    // gives "SOAP fault soapenv:Server".
    if (reason.isEmpty())
        reason = code.isEmpty() ? QStringLiteral("SOAP fault") : QStringLiteral("SOAP fault ") + code;
    return reason;
}

bool SOAPDocument::IsNil(const SOAPElement &element)
{
    if (!element.node())
        return false;
    xmlChar *nil = xmlGetNsProp(element.node(), reinterpret_cast<const xmlChar *>("nil"),
                                reinterpret_cast<const xmlChar *>("http://www.w3.org/2001/XMLSchema-instance"));
    // Both spellings of a true XML Schema boolean count. The comparison is exact, so a value with
    // surrounding spaces is not nil.
    const bool isNil = nil && (xmlStrEqual(nil, reinterpret_cast<const xmlChar *>("true"))
                               || xmlStrEqual(nil, reinterpret_cast<const xmlChar *>("1")));
    xmlFree(nil);
    return isNil;
}

} // namespace Qel

#pragma once

#include "soap/SOAPElement.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Qel {

// Document/literal SOAP 1.1: an envelope with an optional header around body elements
// that carry their own namespaces, and answers read by namespace URI and local name,
// whatever prefixes they declare.
class SOAPDocument
{
public:
    static QString EnvelopeNamespace() { return QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/"); }

    // The envelope's bytes around `headerXml` (left out when empty) and `bodyXml`, both
    // already well-formed XML (their text escaped with EscapeXmlCharacterData).
    static QByteArray Envelope(const QString &headerXml, const QString &bodyXml);
    // `text` escaped, in an element `name` in namespace `nameSpace` (a default
    // namespace declaration; empty for the parent's).
    static QString Element(const QString &name, const QString &text, const QString &nameSpace = {});

    // The first child element of `parent` named `localName` in `nameSpace`.
    static std::optional<SOAPElement> Child(const SOAPElement &parent, const QString &nameSpace, const QString &localName);
    static QList<SOAPElement> Children(const SOAPElement &parent, const QString &nameSpace, const QString &localName);
    // The first element of the answer's Body.
    static std::optional<SOAPElement> BodyContent(const SOAPElement &envelope);
    // The Body's Fault's faultstring (faultcode prefixed or not); nothing without a fault.
    static std::optional<QString> FaultString(const SOAPElement &envelope);
    // Whether the element says xsi:nil="true".
    static bool IsNil(const SOAPElement &element);
};

} // namespace Qel

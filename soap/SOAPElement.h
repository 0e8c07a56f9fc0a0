#pragma once

#include "soap/SOAPError.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// libxml2's node and document types, kept opaque so that users of the SOAP layer need
// no libxml2 headers.
struct _xmlNode;
struct _xmlDoc;

namespace Qel {

using XmlNode = ::_xmlNode;
using XmlDoc = ::_xmlDoc;

struct XmlNodeDeleter
{
    void operator()(XmlNode *node) const;
};
// A detached element (not yet in a document) and everything below it.
using XmlNodePtr = std::unique_ptr<XmlNode, XmlNodeDeleter>;
// A parsed or built document; every SOAPElement into it shares it.
using XmlDocPtr = std::shared_ptr<XmlDoc>;

// A node inside a document that it keeps alive. Null when made empty.
class SOAPElement
{
public:
    SOAPElement() = default;
    SOAPElement(XmlDocPtr doc, XmlNode *node);
    // The document's root element; null for a document without one.
    static SOAPElement documentElement(const XmlDocPtr &doc);

    bool isNull() const { return m_node == nullptr; }
    XmlNode *node() const { return m_node; }
    const XmlDocPtr &document() const { return m_doc; }

    // The name as written, prefix included ("ns1:loginResponse").
    QString qualifiedName() const;
    QString localName() const;
    // The namespace URI the element's name is in; null when it is in none.
    QString namespaceURI() const;
    // All descendant text, concatenated.
    QString textContent() const;
    // The element written out as XML text (without an XML declaration); namespace
    // declarations made on ancestors are not repeated in it.
    QString xmlText() const;
    // Child nodes in document order.
    QList<SOAPElement> childNodes() const;
    // Child elements in document order (text, comments and processing instructions left out).
    QList<SOAPElement> childElements() const;

    // The nodes that the XPath expression `path` selects with this node as the context
    // node. Nothing, with `error` set, when the expression cannot be evaluated or does
    // not select nodes.
    std::optional<QList<SOAPElement>> select(const QString &path, SOAPError &error) const;

private:
    XmlDocPtr m_doc;
    XmlNode *m_node = nullptr;
};

// Parses a SOAP answer: network access off, no DTD loading, no entity substitution,
// whitespace-only text between elements dropped. A document that carries a document
// type declaration is refused: SOAP messages must not have one, and refusing it keeps
// entity expansion out altogether. Nothing, with `error` set to the parser's
// description, when the bytes are not a well-formed document.
XmlDocPtr parseXmlDocument(const QByteArray &bytes, SOAPError &error);

// A new, empty document.
XmlDocPtr newXmlDocument();

} // namespace Qel

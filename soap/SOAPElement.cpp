/*
 * Turns bytes into libxml2 trees and hands out nodes as small values that share ownership of their
 * document. Parsing gives a document pointer, documentElement() the root, and the child lists or
 * select() further nodes carrying the same pointer, so a node's document lives as long as one of
 * them does. Parsing and XPath both initialise the library first and put their failures into a
 * SOAPError.
 */
#include "soap/SOAPElement.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <QByteArray>

#include <climits>
#include <mutex>

namespace Qel {

namespace {

void initXmlOnce()
{
    // call_once makes threads that arrive during the first call wait until initialisation has
    // finished.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// The one place that turns a libxml2 error into our description.
QString describeXmlError(const xmlError *error, const char *fallback)
{
    if (!error || !error->message)
        return QString::fromUtf8(fallback);
    // libxml2 ends its messages with a newline, which would otherwise split the text from the line
    // number added below.
    QString text = QString::fromUtf8(error->message).trimmed();
    if (error->line > 0)
        text += QStringLiteral(" (line %1)").arg(error->line);
    return text;
}

QString fromXmlChars(const xmlChar *text)
{
    if (!text)
        return {};
    QString s = QString::fromUtf8(reinterpret_cast<const char *>(text));
    // Absent and empty must stay distinct: a null pointer gives a null string, empty text a
    // non-null one. readStringValueForXPath relies on this to tell a missing element from an empty
    // one.
    return s.isNull() ? QLatin1String("") : s;
}

// XPath reports through a structured handler; keep the last message.
void keepXPathError(void *user, xmlErrorPtr error)
{
    *static_cast<QString *>(user) = describeXmlError(error, "XPath error");
}

} // namespace

void XmlNodeDeleter::operator()(XmlNode *node) const
{
    // This frees the whole subtree, so ownership must be released once the node is linked into a
    // tree; otherwise it would be freed twice.
    xmlFreeNode(node);
}

SOAPElement::SOAPElement(XmlDocPtr doc, XmlNode *node)
    : m_doc(std::move(doc))
    , m_node(node)
{
}

SOAPElement SOAPElement::documentElement(const XmlDocPtr &doc)
{
    return doc ? SOAPElement(doc, xmlDocGetRootElement(doc.get())) : SOAPElement();
}

QString SOAPElement::qualifiedName() const
{
    if (!m_node)
        return {};
    const QString local = localName();
    // A node under a default namespace has a namespace but no prefix, and so returns its bare
    // local name.
    if (m_node->ns && m_node->ns->prefix)
        return fromXmlChars(m_node->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

QString SOAPElement::localName() const
{
    return m_node ? fromXmlChars(m_node->name) : QString();
}

QString SOAPElement::namespaceURI() const
{
    return m_node && m_node->ns && m_node->ns->href ? fromXmlChars(m_node->ns->href) : QString();
}

QString SOAPElement::textContent() const
{
    if (!m_node)
        return {};
    // The library returns a newly allocated copy here, which has to go back through xmlFree.
    xmlChar *content = xmlNodeGetContent(m_node);
    const QString text = content ? fromXmlChars(content) : QLatin1String("");
    xmlFree(content);
    return text;
}

QString SOAPElement::xmlText() const
{
    if (!m_node || !m_doc)
        return {};
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
    // The two zeros are the indentation level and the format flag: nothing is added to the text
    // for layout.
    if (!buffer || xmlNodeDump(buffer.get(), m_doc.get(), m_node, 0, 0) < 0)
        return {};
    return fromXmlChars(xmlBufferContent(buffer.get()));
}

QList<SOAPElement> SOAPElement::childNodes() const
{
    QList<SOAPElement> children;
    // Text and comment nodes are included, so the size of this list can differ from that of
    // childElements(). A null element gives an empty list.
    for (xmlNode *child = m_node ? m_node->children : nullptr; child; child = child->next)
        children.append(SOAPElement(m_doc, child));
    return children;
}

QList<SOAPElement> SOAPElement::childElements() const
{
    QList<SOAPElement> children;
    for (xmlNode *child = m_node ? m_node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children.append(SOAPElement(m_doc, child));
    return children;
}

std::optional<QList<SOAPElement>> SOAPElement::select(const QString &path, SOAPError &error) const
{
    if (!m_node || !m_doc) {
        error.set(QStringLiteral("XPath evaluated without a context element"));
        return std::nullopt;
    }
    initXmlOnce();
    // No namespace prefixes are registered on the context, so a prefixed step such as "ns1:item"
    // cannot be resolved, and an unprefixed step matches only elements in no namespace.
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
        xmlXPathNewContext(m_doc.get()), xmlXPathFreeContext);
    if (!context) {
        error.set(QStringLiteral("XPath context could not be created"));
        return std::nullopt;
    }
    QString xpathError;
    context->error = keepXPathError;
    // The handler writes through this pointer during evaluation, so the string has to outlive the
    // call below.
    context->userData = &xpathError;
    const QByteArray expression = path.toUtf8();
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathNodeEval(m_node, reinterpret_cast<const xmlChar *>(expression.constData()), context.get()),
        xmlXPathFreeObject);
    // An expression can evaluate properly and still be refused: "count(./item)" gives a number,
    // leaves no XPath message and gets the text naming the path.
    if (!result || result->type != XPATH_NODESET) {
        error.set(xpathError.isEmpty() ? QStringLiteral("XPath expression does not select nodes: ") + path
                                       : xpathError);
        return std::nullopt;
    }
    QList<SOAPElement> nodes;
    // The node set may be null when nothing matched; that gives an empty list, which callers can
    // tell from the nullopt of a failed evaluation.
    if (const xmlNodeSet *set = result->nodesetval) {
        for (int i = 0; i < set->nodeNr; ++i)
            nodes.append(SOAPElement(m_doc, set->nodeTab[i]));
    }
    return nodes;
}

namespace {

void ignoreGenericError(void *, const char *, ...) {}

// libxml2's encoding layer reports through the thread's generic error handler, which
// by default writes to the host's standard error; silence it while we parse and give
// the thread its handler back afterwards.
class QuietGenericErrors
{
public:
    // The old handler and its context are read before the replacement is installed, because the
    // destructor needs both to restore them.
    QuietGenericErrors()
        : m_handler(xmlGenericError)
        , m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }
    // A copy would restore the handler a second time, possibly after someone else had set a new
    // one.
    QuietGenericErrors(const QuietGenericErrors &) = delete;
    QuietGenericErrors &operator=(const QuietGenericErrors &) = delete;

private:
    xmlGenericErrorFunc m_handler;
    void *m_context;
};

} // namespace

XmlDocPtr parseXmlDocument(const QByteArray &bytes, SOAPError &error)
{
    initXmlOnce();
    // Declared before the parser and the document, so it is destroyed after them and their cleanup
    // is silenced too.
    const QuietGenericErrors quiet;
    // The parser takes its length as an int, so a larger size would be changed by the cast below.
    if (bytes.size() > INT_MAX) {
        error.set(QStringLiteral("answer too large to parse"));
        return {};
    }
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!parser) {
        error.set(QStringLiteral("XML parser could not be created"));
        return {};
    }
    // No XML_PARSE_NOENT and no XML_PARSE_DTDLOAD: entities stay unexpanded and no
    // external subset is fetched; NONET forbids any network access on top.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlDocPtr doc(xmlCtxtReadMemory(parser.get(), bytes.constData(), int(bytes.size()), nullptr, nullptr, options),
                  xmlFreeDoc);
    if (!doc || !parser->wellFormed) {
        // The last error belongs to the parser context, so it is turned into text while that
        // context still exists.
        error.set(describeXmlError(xmlCtxtGetLastError(parser.get()), "answer is not well-formed XML"));
        return {};
    }
    // The internal subset exists for any DOCTYPE, even one that declares nothing. Returning here
    // also frees the parsed tree through its deleter.
    if (doc->intSubset || doc->extSubset) {
        error.set(QStringLiteral("document type declaration not allowed in a SOAP message"));
        return {};
    }
    return doc;
}

XmlDocPtr newXmlDocument()
{
    initXmlOnce();
    // The document has no root yet. xmlFreeDoc is passed because the tree must be freed by
    // libxml2, not by delete.
    return XmlDocPtr(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")), xmlFreeDoc);
}

} // namespace Qel

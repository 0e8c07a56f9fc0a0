/*
 * Moves message fields between C++ objects and XML elements. For sending, serializeWithName()
 * makes a detached element and has the virtual writer fill it with the add helpers. For answers,
 * deserialize() stores the element and then calls the virtual reader, whose XPath helpers all
 * start from that stored element. Nested entities pass through the same two entry points, and one
 * SOAPError is handed down through all nested reads.
 */
#include "soap/SOAPEntity.h"

#include "core/NonImplementationException.h"

#include <libxml/tree.h>

#include <limits>

namespace Qel {

namespace {

// Element and attribute names are built detached from any document, so prefixed names
// are written as they read; the envelope declares the prefixes they use.
XmlNode *appendElement(XmlNode *parent, const QString &name, const QString &text)
{
    const QByteArray utf8Name = name.toUtf8();
    // A name such as "tns:login" is stored whole, colon included, with no namespace attached to
    // the node.
    xmlNode *child = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>(utf8Name.constData()));
    if (!text.isEmpty()) {
        const QByteArray utf8Text = text.toUtf8();
        // Plain character data: the serialiser escapes markup characters.
        xmlNodeAddContentLen(child, reinterpret_cast<const xmlChar *>(utf8Text.constData()), int(utf8Text.size()));
    }
    // After a successful add the parent owns the child and the returned pointer is only borrowed.
    // Without a parent, the caller owns it.
    if (parent && !xmlAddChild(parent, child)) {
        xmlFreeNode(child);
        return nullptr;
    }
    return child;
}

void setAttribute(XmlNode *node, const char *name, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    xmlNewProp(node, reinterpret_cast<const xmlChar *>(name), reinterpret_cast<const xmlChar *>(utf8.constData()));
}

// strtoll's reading of a decimal prefix, without its locale or errno.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r'
                     || text[i] == u'\f' || text[i] == u'\v'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // The magnitude is collected unsigned and may reach limit + 1, which is the magnitude of the
    // smallest qint64.
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    bool overflow = false;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const quint64 digit = quint64(text[i].unicode() - u'0');
        // Checked before multiplying, so the value cannot wrap. At 922337203685477580 a next digit
        // 8 still fits and gives limit + 1, while 9 lowers the bound to 922337203685477579 and
        // overflows. The flag stays set, so later digits no longer affect the result.
        if (value > (limit + 1 - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    // For "-9223372036854775808" the value is limit + 1, and the minimum returned here is the
    // exact answer. Smaller values are negated: " -12abc" gives -12.
    if (negative)
        return overflow || value > limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    return overflow || value > limit ? std::numeric_limits<qint64>::max() : qint64(value);
}

} // namespace

SOAPEntity::~SOAPEntity() = default;

SOAPEntityClass SOAPEntityClass::ofInstance(const SOAPEntity &entity)
{
    // typeid on a polymorphic reference gives the dynamic type, so a derived entity compares equal
    // to of() for its own class. With a null factory, create() returns null.
    return SOAPEntityClass(typeid(entity), nullptr);
}

XmlNodePtr SOAPEntity::serializeWithName(const QString &name, SOAPError &error) const
{
    XmlNodePtr element(appendElement(nullptr, name, QString()));
    // When the writer fails or throws, the owning pointer frees the element with everything
    // already appended to it.
    if (!element || !serializeToParent(element.get(), error))
        return nullptr;
    return element;
}

bool SOAPEntity::deserialize(const SOAPElement &element, SOAPError &error)
{
    // This must come before the reader runs, as its paths are resolved against m_element. The
    // stored element also keeps the document alive after the caller drops it.
    m_element = element;
    return deserializeWithError(error);
}

bool SOAPEntity::serializeToParent(XmlNode *, SOAPError &) const
{
    throw NonImplementationException();
}

bool SOAPEntity::deserializeWithError(SOAPError &)
{
    throw NonImplementationException();
}

void SOAPEntity::addStringChildTo(XmlNode *parent, const QString &name, const QString &value)
{
    appendElement(parent, name, value);
}

void SOAPEntity::addIntegerChildTo(XmlNode *parent, const QString &name, qint64 value)
{
    appendElement(parent, name, QString::number(value));
}

void SOAPEntity::addEntityChildTo(XmlNode *parent, const QString &name, const SOAPEntity *value)
{
    if (!value || !parent)
        return;
    // A nested writer's error ends in this local object; the caller sees only that no child was
    // appended.
    SOAPError unused;
    XmlNodePtr child = value->serializeWithName(name, unused);
    // Ownership is given up only once the parent has taken the node. If adding fails, the pointer
    // still frees it.
    if (child && xmlAddChild(parent, child.get()))
        child.release();
}

void SOAPEntity::addStringArrayChildTo(XmlNode *parent, const QString &name, const QStringList &value)
{
    XmlNode *array = appendElement(parent, name, QString());
    if (!array)
        return;
    setAttribute(array, "xsi:type", QStringLiteral("SOAP-ENC:Array"));
    // The count is written into the type: two strings give "xsd:string[2]", an empty list
    // "xsd:string[0]" with no items.
    setAttribute(array, "SOAP-ENC:arrayType", QStringLiteral("xsd:string[%1]").arg(value.size()));
    for (const QString &item : value) {
        if (XmlNode *node = appendElement(array, QStringLiteral("item"), item))
            setAttribute(node, "xsi:type", QStringLiteral("xsd:string"));
    }
}

std::optional<SOAPElement> SOAPEntity::readOneElementForXPath(const QString &path, SOAPError &error) const
{
    const std::optional<QList<SOAPElement>> nodes = m_element.select(path, error);
    // A missing or repeated node leaves `error` untouched, so an optional field does not stop
    // readInOrder.
    if (!nodes || nodes->size() != 1)
        return std::nullopt;
    return nodes->first();
}

QString SOAPEntity::readStringValueForXPath(const QString &path, SOAPError &error) const
{
    const std::optional<SOAPElement> node = readOneElementForXPath(path, error);
    return node ? node->textContent() : QString();
}

qint64 SOAPEntity::readIntegerValueForXPath(const QString &path, SOAPError &error) const
{
    const QString text = readStringValueForXPath(path, error);
    return text.isNull() ? 0 : leadingInteger(text);
}

std::shared_ptr<SOAPEntity> SOAPEntity::readEntityForXPath(const QString &path, const SOAPEntityClass &type,
                                                           SOAPError &error) const
{
    const std::optional<SOAPElement> node = readOneElementForXPath(path, error);
    if (!node)
        return nullptr;
    std::shared_ptr<SOAPEntity> entity = type.create();
    // The reader's result is ignored, so a nested failure reaches the caller only if that reader
    // sets `error`.
    if (entity)
        entity->deserialize(*node, error);
    return entity;
}

SOAPEntityList<SOAPEntity> SOAPEntity::readArrayForXPath(const QString &path, const SOAPEntityClass &type,
                                                         SOAPError &error) const
{
    const std::optional<SOAPElement> node = readOneElementForXPath(path, error);
    if (!node)
        return std::nullopt;
    // Elements only: a comment or stray text inside an array is no entry.
    QList<std::shared_ptr<SOAPEntity>> entities;
    for (const SOAPElement &child : node->childElements()) {
        std::shared_ptr<SOAPEntity> entity = type.create();
        // A type obtained from ofInstance() cannot make instances. The whole list is then given
        // up, not returned half filled.
        if (!entity)
            return std::nullopt;
        // A failed entry does not end the loop: it stays in the list, and the entries after it are
        // still read.
        entity->deserialize(child, error);
        entities.append(entity);
    }
    return entities;
}

std::optional<QStringList> SOAPEntity::readStringArrayForXPath(const QString &path, SOAPError &error) const
{
    const std::optional<SOAPElement> node = readOneElementForXPath(path, error);
    if (!node)
        return std::nullopt;
    QStringList strings;
    // An empty child adds an empty string, so positions match the child elements.
    for (const SOAPElement &child : node->childElements())
        strings.append(child.textContent());
    return strings;
}

bool SOAPEntity::readInOrder(SOAPError &error, std::initializer_list<std::function<void()>> reads)
{
    for (const auto &read : reads) {
        read();
        // The error object is tested, not a result, and only after a read. An error already set on
        // entry therefore lets the first read run and then returns false.
        if (error.hasError())
            return false;
    }
    return true;
}

} // namespace Qel

#pragma once

#include "soap/SOAPElement.h"
#include "soap/SOAPEntityClass.h"
#include "soap/SOAPError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace Qel {

// A list field read from an answer: nothing when its element is missing, empty when the
// element has no children.
template<class T>
using SOAPEntityList = std::optional<QList<std::shared_ptr<T>>>;

// The base of every SOAP message and record type. A request type overrides the writer
// (serializeToParent), a response or record type the reader (deserializeWithError);
// the base versions throw NonImplementationException.
class SOAPEntity
{
public:
    SOAPEntity() = default;
    virtual ~SOAPEntity();
    SOAPEntity(const SOAPEntity &) = default;
    SOAPEntity &operator=(const SOAPEntity &) = default;

    // The element this entity was last read from; null for an entity built for sending.
    const SOAPElement &element() const { return m_element; }

    // A new detached element named `name` holding this entity's parameters; nothing when
    // the writer fails.
    XmlNodePtr serializeWithName(const QString &name, SOAPError &error) const;
    // Keeps `element` and reads the fields from it.
    bool deserialize(const SOAPElement &element, SOAPError &error);

    // Appends this entity's parameters as children of `parent`.
    virtual bool serializeToParent(XmlNode *parent, SOAPError &error) const;
    // Reads this entity's fields from element().
    virtual bool deserializeWithError(SOAPError &error);

    // --- Writers ---
    // <name>value</name>, the value XML-escaped; a null or empty value gives an empty element.
    static void addStringChildTo(XmlNode *parent, const QString &name, const QString &value);
    // <name>decimal value</name>
    static void addIntegerChildTo(XmlNode *parent, const QString &name, qint64 value);
    // <name> holding the entity's own parameters; nothing is appended when it has no entity
    // or its writer fails.
    static void addEntityChildTo(XmlNode *parent, const QString &name, const SOAPEntity *value);
    // <name xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[n]"> with one
    // <item xsi:type="xsd:string"> per string.
    static void addStringArrayChildTo(XmlNode *parent, const QString &name, const QStringList &value);

    // --- Readers, relative to element(); paths are child steps ("./name") ---
    // The one node the path selects; nothing for none or several. `error` is set only
    // when the path cannot be evaluated.
    std::optional<SOAPElement> readOneElementForXPath(const QString &path, SOAPError &error) const;
    // Its text content; null when absent, "" when present and empty.
    QString readStringValueForXPath(const QString &path, SOAPError &error) const;
    // Its text read as leading whitespace, an optional sign and decimal digits up to the
    // first other character (saturating at the 64-bit limits); 0 without digits or element.
    qint64 readIntegerValueForXPath(const QString &path, SOAPError &error) const;
    // A fresh `type` instance read from the node; returned whatever its reader answered.
    std::shared_ptr<SOAPEntity> readEntityForXPath(const QString &path, const SOAPEntityClass &type,
                                                   SOAPError &error) const;
    // One fresh `type` instance per child element of the one node, in document order.
    SOAPEntityList<SOAPEntity> readArrayForXPath(const QString &path, const SOAPEntityClass &type,
                                                 SOAPError &error) const;
    // The text content of each child element of the one node.
    std::optional<QStringList> readStringArrayForXPath(const QString &path, SOAPError &error) const;

    // Typed forms of the two entity readers.
    template<class T>
    std::shared_ptr<T> readEntity(const QString &path, SOAPError &error) const
    {
        return std::static_pointer_cast<T>(readEntityForXPath(path, SOAPEntityClass::of<T>(), error));
    }
    template<class T>
    SOAPEntityList<T> readArray(const QString &path, SOAPError &error) const
    {
        const SOAPEntityList<SOAPEntity> entities = readArrayForXPath(path, SOAPEntityClass::of<T>(), error);
        if (!entities)
            return std::nullopt;
        QList<std::shared_ptr<T>> typed;
        typed.reserve(entities->size());
        for (const auto &entity : *entities)
            typed.append(std::static_pointer_cast<T>(entity));
        return typed;
    }

protected:
    // Runs the reads in order and stops at the first that leaves an error in `error`:
    // the common shape of a concrete reader. True when none did.
    static bool readInOrder(SOAPError &error, std::initializer_list<std::function<void()>> reads);

private:
    SOAPElement m_element;
};

} // namespace Qel

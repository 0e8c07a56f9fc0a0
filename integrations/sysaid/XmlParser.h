#pragma once

#include "integrations/sysaid/SysAidRecord.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace Qel {

// Writes SysAid records as XML elements and reads them back, field by field, from the
// record type's declared field list.
class XmlParser
{
public:
    using Records = QList<std::shared_ptr<SysAidRecord>>;

    // One element named `tag` with `nameSpace` as its default namespace (an empty one
    // gives xmlns=""), holding one child a field whose value is present and not empty,
    // in field order, each with xmlns="" and its value escaped as character data.
    static QString toXml(const SysAidRecord &record, const QString &tag, const QString &nameSpace);

    // New records of `prototype`'s type read from `xml` (every "ns1:" removed first):
    // the root element alone when it is named after the type or "return", otherwise
    // every element of the document named after the type. A field takes the text of
    // the first direct child named after it. Nothing when the text does not parse or
    // no element is found.
    static std::optional<Records> fromXml(const QString &xml, const SysAidRecord &prototype);

    // The record's field names with their declared types (every SysAid field is text).
    static QMap<QString, QString> propertDictionary(const SysAidRecord &record);
};

} // namespace Qel

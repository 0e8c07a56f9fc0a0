/*
 * Turns SysAid records into XML elements and XML back into records, led in both directions by the
 * field list of the record type, so a new field needs no change here. SysaidSession writes its
 * login record and its object parameter with toXml() and reads each loaded user with fromXml().
 */
#include "integrations/sysaid/XmlParser.h"

#include "soap/SOAPElement.h"
#include "soap/XmlEscape.h"

namespace Qel {

namespace {

QString getPropertyType(const SysAidRecord &, const QString &)
{
    return QStringLiteral("text");
}

} // namespace

QString XmlParser::toXml(const SysAidRecord &record, const QString &tag, const QString &nameSpace)
{
    // The namespace is one of ours (the API's, or empty), never outside text.
    QString xml = QLatin1Char('<') + tag + QStringLiteral(" xmlns=\"") + nameSpace + QStringLiteral("\">");
    for (const QString &field : record.FieldNames()) {
        const QString value = record.value(field);
        // An empty field is left out like an absent one, so after a round trip through fromXml()
        // it comes back as a null text.
        if (value.isEmpty())
            continue;
        xml += QLatin1Char('<') + field + QStringLiteral(" xmlns=\"\">") + EscapeXmlCharacterData(value)
            + QStringLiteral("</") + field + QLatin1Char('>');
    }
    return xml + QStringLiteral("</") + tag + QLatin1Char('>');
}

std::optional<XmlParser::Records> XmlParser::fromXml(const QString &xml, const SysAidRecord &prototype)
{
    QString text = xml;
    // The comparisons below use full names, prefix included; with the prefix gone, ns1:return is
    // matched by the plain name return.
    text.remove(QStringLiteral("ns1:"));
    SOAPError error;
    const XmlDocPtr doc = parseXmlDocument(text.toUtf8(), error);
    if (!doc)
        return std::nullopt;
    const SOAPElement root = SOAPElement::documentElement(doc);
    if (root.isNull())
        return std::nullopt;
    QList<SOAPElement> elements;
    if (root.qualifiedName() == prototype.TypeName() || root.qualifiedName() == QLatin1String("return")) {
        elements.append(root);
    } else {
        const std::optional<QList<SOAPElement>> found =
            root.select(QStringLiteral("//%1").arg(prototype.TypeName()), error);
        if (found)
            elements = *found;
    }
    if (elements.isEmpty())
        return std::nullopt;
    Records records;
    for (const SOAPElement &element : std::as_const(elements)) {
        // The prototype stays unchanged; it only supplies the type, its name and its field list.
        std::shared_ptr<SysAidRecord> record = prototype.create();
        const QList<SOAPElement> children = element.childElements();
        // Fields without a matching child stay null, and children that are no declared field are
        // passed over.
        for (const QString &field : prototype.FieldNames()) {
            for (const SOAPElement &child : children) {
                if (child.qualifiedName() == field) {
                    record->setValue(field, child.textContent());
                    break;
                }
            }
        }
        records.append(std::move(record));
    }
    return records;
}

QMap<QString, QString> XmlParser::propertDictionary(const SysAidRecord &record)
{
    QMap<QString, QString> types;
    // The map sorts by field name, so the declaration order is lost.
    for (const QString &field : record.FieldNames())
        types.insert(field, getPropertyType(record, field));
    return types;
}

} // namespace Qel

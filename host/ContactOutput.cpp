#include "host/ContactOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Qel::Host {

QString FormatTable(const QStringList &header, const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QString &cell : header)
        widths.append(cell.size());
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    const auto line = [&](const QStringList &cells) {
        QString text;
        for (qsizetype i = 0; i < widths.size(); ++i) {
            const QString cell = i < cells.size() ? cells[i] : QString();
            text += i + 1 < widths.size() ? cell.leftJustified(widths[i] + 2) : cell;
        }
        return text.trimmed().isEmpty() ? text : text.remove(QRegularExpression(QStringLiteral("\\s+$"))) + QLatin1Char('\n');
    };
    QString text = line(header);
    QStringList rule;
    for (const qsizetype w : widths)
        rule.append(QString(w, QLatin1Char('-')));
    text += line(rule);
    for (const QStringList &row : rows)
        text += line(row);
    return text;
}

QString FormatContactTable(const QList<FoundContact> &found)
{
    QList<QStringList> rows;
    int n = 0;
    for (const FoundContact &f : found) {
        const Contact &c = f.contact;
        rows.append({QString::number(++n), c.ContactStr(), c.Company(), c.TelephoneNumberOne(), c.TelephoneNumberTwo(),
                     c.TelephoneNumberThree(), c.Email(), c.Town(), f.instanceName});
    }
    return FormatTable({"#", "Name", "Company", "Phone", "Phone 2", "Phone 3", "E-mail", "Town", "Source"}, rows);
}

QString FormatJsonLines(const QList<FoundContact> &found)
{
    QString text;
    for (const FoundContact &f : found) {
        const Contact &c = f.contact;
        QJsonObject object;
        const auto put = [&](const char *key, const QString &value) {
            if (!value.isNull())
                object.insert(QLatin1String(key), value);
        };
        put("ID", c.storedID());
        put("DirectoryID", c.DirectoryID());
        put("ForeignID", c.ForeignID());
        put("ForeignKey", c.ForeignKey());
        put("TelephoneNumberOne", c.TelephoneNumberOne());
        put("TelephoneNumberTwo", c.TelephoneNumberTwo());
        put("TelephoneNumberThree", c.TelephoneNumberThree());
        put("Street", c.Street());
        put("Town", c.Town());
        put("PostalCode", c.PostalCode());
        put("Type", c.Type());
        put("ContactStr", c.ContactStr());
        put("ContactSource", c.ContactSource());
        put("Email", c.Email());
        put("Company", c.Company());
        put("WebAddress", c.WebAddress());
        put("Notes", c.Notes());
        put("DisplayTel", c.DisplayTel());
        put("TYPE", c.TYPE());
        put("INTERNALIntegrationUUID", c.INTERNALIntegrationUUID());
        object.insert(QStringLiteral("QelIntegrationID"), f.instanceGUID);
        object.insert(QStringLiteral("QelIntegrationName"), f.typeName);
        text += QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
    }
    return text;
}

QString BestDisplayName(const QList<FoundContact> &found)
{
    for (const auto field : {&Contact::ContactStr, &Contact::Company, &Contact::Email}) {
        for (const FoundContact &f : found) {
            const QString text = (f.contact.*field)().trimmed();
            if (!text.isEmpty())
                return text;
        }
    }
    return QString();
}

QString FormatValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantList:
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

} // namespace Qel::Host

#include "host/ContactOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Qel::Host {

namespace {

// Characters a terminal acts on instead of showing, or that change how text reads
// without being seen: C0 and C1 controls, DEL, the line and paragraph separators, and
// every format character (Unicode category Cf: the bidirectional embeddings,
// overrides, isolates and marks, zero-width characters, the byte-order mark, tags).
bool actsOnTerminal(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029
        || QChar::category(c) == QChar::Other_Format;
}

// Calls `each` with every code point of `text` and the UTF-16 units it takes; a lone
// surrogate comes alone.
template<typename Each>
void forEachCodePoint(const QString &text, Each each)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            each(QChar::surrogateToUcs4(c, text[i + 1]), QStringView(text).sliced(i, 2));
            ++i;
        } else {
            each(char32_t(c.unicode()), QStringView(text).sliced(i, 1));
        }
    }
}

// How many terminal columns `text` takes: wide East Asian characters and emoji two,
// combining marks none, everything else one.
qsizetype displayWidth(const QString &text)
{
    qsizetype width = 0;
    forEachCodePoint(text, [&](char32_t c, QStringView) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            return;
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
            || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
            || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
            || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    });
    return width;
}

// A table cell never grows past this, so one long value cannot push the rest away.
constexpr qsizetype MaxCellWidth = 40;

QString cellText(const QString &text)
{
    const QString safe = TerminalSafe(text);
    if (safe.size() <= MaxCellWidth)
        return safe;
    return safe.left(MaxCellWidth - 1) + QChar(0x2026);
}

} // namespace

QString TerminalSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, QStringView units) {
        if (actsOnTerminal(c))
            safe += QChar(QChar::ReplacementCharacter);
        else
            safe += units;
    });
    return safe;
}

QString FormatTable(const QStringList &header, const QList<QStringList> &rawRows)
{
    QList<QStringList> rows;
    for (const QStringList &raw : rawRows) {
        QStringList row;
        for (const QString &cell : raw)
            row.append(cellText(cell));
        rows.append(row);
    }
    // Columns line up on the terminal: by the columns a text takes, not its length.
    QList<qsizetype> widths;
    for (const QString &cell : header)
        widths.append(displayWidth(cell));
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
    const auto line = [&](const QStringList &cells) {
        QString text;
        for (qsizetype i = 0; i < widths.size(); ++i) {
            const QString cell = i < cells.size() ? cells[i] : QString();
            text += cell;
            if (i + 1 < widths.size())
                text += QString(widths[i] + 2 - displayWidth(cell), QLatin1Char(' '));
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

QJsonObject ContactJson(const FoundContact &f)
{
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
    object.insert(QStringLiteral("QelIntegrationInstanceName"), f.instanceName);
    return object;
}

QString FormatJsonLines(const QList<FoundContact> &found)
{
    QString text;
    for (const FoundContact &f : found) {
        const QJsonObject object = ContactJson(f);
        // JSON escapes C0 controls itself; what else a terminal acts on is escaped the
        // same way (it can only stand inside a string), so the line stays one line
        // and the values stay exact.
        QString line;
        forEachCodePoint(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)),
                         [&](char32_t c, QStringView units) {
                             if (!actsOnTerminal(c)) {
                                 line += units;
                                 return;
                             }
                             for (const QChar unit : units)
                                 line += QStringLiteral("\\u%1").arg(int(unit.unicode()), 4, 16, QLatin1Char('0'));
                         });
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString BestDisplayName(const QList<FoundContact> &found)
{
    for (const auto field : {&Contact::ContactStr, &Contact::Company, &Contact::Email}) {
        for (const FoundContact &f : found) {
            // Always one line: an incoming-call hook runs whatever a second line says.
            const QString text = TerminalSafe((f.contact.*field)().simplified()).trimmed();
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

/*
 * Stateless text helpers: a digest, a query-string parser, escapers for several query and script
 * languages, and code-point counting and splitting. The escapers go through the input once, one
 * UTF-16 unit at a time; the characters they treat specially are all ASCII, so surrogate pairs
 * pass through intact. They do not recognise text that is already escaped, so apply them once, to
 * raw text.
 */
#include "core/StringHelpers.h"

#include <QCryptographicHash>
#include <QStringList>

namespace Qel {

QString MD5(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

std::optional<QMap<QString, QString>> dictionaryFromQuery(const QString &query)
{
    QMap<QString, QString> result;
    // Empty pieces are kept: "a=1&" gives "a=1" and "", and the latter has one part, so the whole
    // text is rejected, as it is for "a=b=c" with three.
    for (const QString &piece : query.split(QLatin1Char('&'))) {
        const QStringList parts = piece.split(QLatin1Char('='));
        if (parts.size() != 2)
            return std::nullopt;
        result.insert(parts[0], parts[1]);
    }
    return result;
}

QString EscapeSQLString(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        // Appended here and again below, so O'Brien becomes O''Brien.
        if (c == u'\'' || c == u'\\')
            escaped += c;
        escaped += c;
    }
    return escaped;
}

QString EscapeSOSL(const QString &text)
{
    static const QString reserved = QStringLiteral("?&|!{}[]()^~*:\\'\"+-");
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (reserved.contains(c))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString EscapeSOQLLike(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
        case u'\'':
        case u'"':
        case u'%':
        case u'_':
            escaped += QLatin1Char('\\');
            escaped += c;
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString AppleScriptStringLiteral(const QString &text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            literal += QLatin1Char('\\');
        literal += c;
    }
    literal += QLatin1Char('"');
    return literal;
}

qsizetype CodePointCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        // The extra step skips the low surrogate: a letter followed by a pair is three units but
        // counts 2. An unpaired surrogate counts as one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return count;
}

QStringList CodePoints(const QString &text)
{
    QStringList points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Same pairing rule as CodePointCount, so the list's size equals that count.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        points.append(text.mid(i, pair ? 2 : 1));
        if (pair)
            ++i;
    }
    return points;
}

} // namespace Qel

#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace Qel {

// The MD5 digest (RFC 1321) of the text's UTF-8 bytes, up to the first U+0000, as 32
// lower-case hexadecimal digits.
QString MD5(const QString &text);

// An HTTP query-string body read into a map: pieces split at "&", each split at "="
// into exactly a key and a value, later keys winning. Nothing as soon as one piece
// does not split into exactly two parts (so also for "" and for a trailing "&").
// Keys and values stay as they are: no percent-decoding, no "+" to space, no trimming.
std::optional<QMap<QString, QString>> dictionaryFromQuery(const QString &query);

// `text` made safe for the inside of an SQL string literal in single quotes: every
// single quote and every backslash doubled, so that nothing in it can end the literal.
QString EscapeSQLString(const QString &text);

// `text` for a SOSL search string: a backslash before each of ? & | ! { } [ ] ( ) ^ ~
// * : \ ' " + -, so no character of it acts as an operator.
QString EscapeSOSL(const QString &text);

// `text` for a SOQL string literal used with LIKE: a backslash before each backslash,
// quote, double quote, % and _, and line feed, carriage return and tab written as \n,
// \r and \t, so it matches itself and cannot leave its literal.
QString EscapeSOQLLike(const QString &text);

// `text` as an AppleScript string literal: in double quotes, with a backslash before
// every backslash and every double quote, so that nothing in it can end the literal.
// Line breaks stay as they are; AppleScript keeps them inside a literal.
QString AppleScriptStringLiteral(const QString &text);

// How many Unicode code points `text` holds (a surrogate pair counts once): what the
// minimum lengths of terms and numbers count.
qsizetype CodePointCount(const QString &text);

// The code points of `text`, each as a text of its own, in order: a pair of
// surrogates stays together.
QStringList CodePoints(const QString &text);

} // namespace Qel

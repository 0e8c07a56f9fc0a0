#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTest>

namespace Qel::Test {

inline QByteArray readFixture(const QString &relativePath)
{
    QFile file(QStringLiteral(QEL_TEST_FIXTURES "/") + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relativePath));
    return file.readAll();
}

// Wire messages are mostly one long line; split them before each tag for a readable
// first difference.
inline QList<QByteArray> wireLines(QByteArray bytes)
{
    bytes.replace("><", ">\n<");
    return bytes.split('\n');
}

// Compares the bytes exactly; on a mismatch names the first differing tag line.
inline bool wireEquals(const QByteArray &actual, const QByteArray &expected, QString *difference)
{
    if (actual == expected)
        return true;
    const QList<QByteArray> a = wireLines(actual);
    const QList<QByteArray> e = wireLines(expected);
    for (qsizetype i = 0; i < qMax(a.size(), e.size()); ++i) {
        const QByteArray al = i < a.size() ? a[i] : QByteArray("<end>");
        const QByteArray el = i < e.size() ? e[i] : QByteArray("<end>");
        if (al != el) {
            *difference = QStringLiteral("line %1: actual   %2\n         expected %3")
                              .arg(i + 1)
                              .arg(QString::fromUtf8(al), QString::fromUtf8(el));
            return false;
        }
    }
    *difference = QStringLiteral("bytes differ outside the tag lines (line ends?)");
    return false;
}

} // namespace Qel::Test

// Compares a wire message with a fixture file, byte for byte.
#define QEL_COMPARE_WIRE(actual, fixturePath)                                                      \
    do {                                                                                           \
        QString difference_;                                                                       \
        if (!Qel::Test::wireEquals((actual), Qel::Test::readFixture(fixturePath), &difference_))   \
            QFAIL(qPrintable(QStringLiteral("%1 differs, %2").arg(fixturePath, difference_)));     \
    } while (false)

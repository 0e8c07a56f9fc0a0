/*
 * Checks the placeholder formatting of log messages through a table, then the recording of written
 * messages through captures held in nested scopes. Each table row carries its arguments as a list,
 * which the test turns into a braced list of one or two entries before it calls the formatter. The
 * capture test depends on object lifetime: leaving the inner scope is what hands recording back to
 * the outer capture.
 */
#include "platform/SystemLog.h"

#include <QTest>

using namespace Qel;

class TestSystemLog : public QObject
{
    Q_OBJECT

private slots:
    void format_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("placeholders filled in order")
            << "SugarCRM: %@ of %@" << QStringList{"one", "two"} << "SugarCRM: one of two";
        QTest::newRow("no placeholder") << "plain" << QStringList{"x"} << "plain";
        // A placeholder with no argument left becomes nothing and the text around it stays, so the
        // trailing space is part of the expected value.
        QTest::newRow("too few arguments") << "%@ and %@" << QStringList{"a"} << "a and ";
        QTest::newRow("null argument") << "[%@]" << QStringList{QString()} << "[]";
        QTest::newRow("empty argument") << "[%@]" << QStringList{QString("")} << "[]";
        // Inserted text is not scanned again. Filling the first placeholder of the growing result
        // over and over would give "b %@" here.
        QTest::newRow("argument holding a placeholder is not refilled")
            << "%@ %@" << QStringList{"%@", "b"} << "%@ b";
    }
    void format()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QString out;
        switch (args.size()) {
        case 1: out = SystemLog::Format(format, {args[0]}); break;
        case 2: out = SystemLog::Format(format, {args[0], args[1]}); break;
        // A row with any other number of arguments needs its own case above, since the braced list
        // is fixed at compile time.
        default: QFAIL("table row with unsupported argument count");
        }
        QCOMPARE(out, expected);
    }

    void captureKeepsOneLinePerMessage()
    {
        SystemLog::Capture capture;
        SystemLog::Write(QStringLiteral("first\nsecond"));
        SystemLog::Write(QStringLiteral("Lync: %@"), {QStringLiteral("x")});
        QCOMPARE(capture.lines(), (QStringList{"first second", "Lync: x"}));
        {
            // While this capture lives it receives the messages, and the outer one counts none of
            // them.
            SystemLog::Capture inner;
            SystemLog::Write(QStringLiteral("inner"));
            QCOMPARE(inner.lines(), QStringList{"inner"});
        }
        SystemLog::Write(QStringLiteral("outer again"));
        QCOMPARE(capture.count(QStringLiteral("outer again")), 1);
        QCOMPARE(capture.count(QStringLiteral("inner")), 0);
    }
};

QTEST_GUILESS_MAIN(TestSystemLog)
#include "test_SystemLog.moc"

// The reference host with "-BETA" and a Lync instance, end to end through the real
// script runner: a stand-in osascript on the PATH records each script it is given.

#include "tests/support/QelProcess.h"

#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs the built qel with a PATH on which a small shell script plays osascript, then compares what
// that script wrote to scripts.log byte for byte. initTestCase has to make the script and set the
// profile path before qel() is of use. The log is only ever appended to, so recorded() returns
// everything since the start and the exact comparison depends on no earlier run having sent a
// script. The profile is shared too: an instance added in one test remains for later calls.
class TestQelLync : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_profile;

    QelTest::QelRun qel(const QStringList &arguments, bool withOsascript = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString bin = m_dir.filePath("bin");
        environment.insert("PATH", withOsascript ? bin + ":/usr/bin:/bin" : QStringLiteral("/usr/bin:/bin"));
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile, arguments, {}, environment);
    }
    // Gives an empty array when no script has been recorded, as the log does not exist until the
    // first one.
    QByteArray recorded() const
    {
        QFile file(m_dir.filePath("scripts.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
        QFile script(m_dir.filePath("bin/osascript"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Takes the script on standard input ("-"), as the runner gives it.
        script.write("#!/bin/sh\n[ \"$1\" = - ] || exit 9\n{ cat; printf '%s\\n' '--- end of script'; } >> \""
                     + QFile::encodeName(m_dir.filePath("scripts.log")) + "\"\n");
        // The file has to be closed before it is run: the system refuses to execute a file that is
        // open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(!QStandardPaths::findExecutable("osascript", {"/usr/bin", "/bin"}).size()); // none of the system's
        m_profile = m_dir.filePath("profile");
    }

    void typesListLyncInBetaModeOnly()
    {
        QVERIFY(!qel({"types"}).out.contains("Lync"));
        QVERIFY(qel({"-BETA", "types"}).out.contains("Lync"));
        QVERIFY(qel({"types", "-beta"}).out.contains("Lync")); // any case, anywhere
    }

    void presenceReachesLyncThroughTheScriptRunner()
    {
        const QelTest::QelRun added = qel({"-BETA", "add", "Lync"});
        QCOMPARE(added.status, 0);
        const QString guid = added.out.trimmed();
        // Turns on both kinds of update, for the state and for the text, so a single presence call
        // yields two scripts.
        QCOMPARE(qel({"-BETA", "set", guid, "QelIntegrationStateUpdate=true", "QelIntegrationTextUpdate=true"}).status, 0);

        // The text is Said "hi" \o/ and has to reach the script as Said \"hi\" \\o/, or the quote
        // would end the AppleScript string early.
        const QelTest::QelRun pushed = qel({"-BETA", "presence", "--state", "2", "--device", "1", "--text", "Said \"hi\" \\o/"});
        QCOMPARE(pushed.status, 0);
        QVERIFY2(!pushed.err.contains("Lync Unavailable"), qPrintable(pushed.err));
        // State 2 with device 1 becomes a click on menu item 4. The second script ends without a
        // newline, which is why the marker follows its last "end tell" directly.
        QCOMPARE(recorded(), QByteArray("tell application \"System Events\"\n"
                                        " tell process \"Microsoft Lync\"\n"
                                        " tell menu bar 1\n"
                                        " tell menu bar item \"Status\"\n"
                                        " tell menu \"Status\"\n"
                                        " click menu item 4\n"
                                        " end tell\n end tell\n end tell\n end tell\n end tell\n"
                                        "--- end of script\n"
                                        "tell application \"System Events\"\n"
                                        " tell process \"Microsoft Lync\"\n"
                                        " set value of text field 1 of window \"Microsoft Lync\" to \"Said \\\"hi\\\" \\\\o/\"\n"
                                        " end tell\n"
                                        " end tell--- end of script\n"));

        // Without a runner on the machine: the log lines, and no hang.
        const QelTest::QelRun unavailable = qel({"-BETA", "presence", "--state", "1", "--device", "0", "--text", "x"}, false);
        // A missing runner is reported in the log, one line for the state and one for the text,
        // but does not make the command fail.
        QCOMPARE(unavailable.status, 0);
        QVERIFY2(unavailable.err.contains("qel: log: Lync Unavailable: AS\n"), qPrintable(unavailable.err));
        QVERIFY2(unavailable.err.contains("qel: log: Lync Unavailable: AT\n"), qPrintable(unavailable.err));
        // The quiet switch has to silence those lines both after the command and, in the next
        // check, before it.
        QVERIFY(!qel({"-BETA", "presence", "--state", "1", "--device", "0", "--quiet"}, false).err.contains("qel: log:"));
        QVERIFY(!qel({"--quiet", "-BETA", "presence", "--state", "1", "--device", "0"}, false).err.contains("qel: log:"));
    }
};

QTEST_GUILESS_MAIN(TestQelLync)
#include "test_QelLync.moc"

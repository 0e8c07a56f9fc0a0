// The script runner against stand-in osascript programs on the PATH: what it keeps of
// a flood on standard error, and that a time-out ends everything the script started.

#include "platform/scripts/OsaScriptRunner.h"
#include "platform/SystemLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qel;

class TestOsaScriptRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_path;

    void standIn(const QByteArray &body)
    {
        QFile script(m_dir.filePath("osascript"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + body);
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // Gone, or killed and waiting to be reaped by whoever inherited it.
    static bool ended(pid_t pid)
    {
        if (::kill(pid, 0) != 0)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    }

private slots:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_path);
    }
    void cleanupTestCase() { qputenv("PATH", m_path); }

    void aFloodOnStandardErrorIsKeptUpToTheCap()
    {
        // 3 MiB of error text, then a failure.
        standIn("head -c 3145728 /dev/zero | tr '\\0' 'e' >&2\nexit 1\n");
        SystemLog::Capture log;
        const ScriptRunner::Result result = OsaScriptRunner().Run(QStringLiteral("tell application \"Lync\" to activate"));
        QVERIFY(result.failed);
        QCOMPARE(result.errorDescription.size(), OsaScriptRunner::MaxOutputBytes);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains("the rest was discarded"), qPrintable(log.lines().first()));
    }

    void aTimeOutEndsTheScriptAndWhatItStarted()
    {
        const QString pidFile = m_dir.filePath("child.pid");
        standIn("sleep 60 &\necho $! > '" + QFile::encodeName(pidFile) + "'\nsleep 60\n");
        // Time enough for a loaded machine to start the script and its child.
        const ScriptRunner::Result result = OsaScriptRunner(2000).Run(QStringLiteral("delay 60"));
        QVERIFY(result.failed);
        QVERIFY2(result.errorDescription.contains("did not finish"), qPrintable(result.errorDescription));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(file.readAll().trimmed().toInt());
        QVERIFY(child > 0);
        QTRY_VERIFY_WITH_TIMEOUT(ended(child), 5000);
    }

    void aScriptThatSucceedsIsNoFailure()
    {
        standIn("cat > /dev/null\necho fine\n");
        QVERIFY(!OsaScriptRunner().Run(QStringLiteral("return 1")).failed);
    }
};

QTEST_GUILESS_MAIN(TestOsaScriptRunner)
#include "test_OsaScriptRunner.moc"

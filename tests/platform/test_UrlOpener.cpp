// The URL opener without a desktop session: BROWSER's commands for web addresses, then
// xdg-open, each run without a shell. Stand-in openers on a private PATH record what
// they were given.

#include "platform/UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

class TestUrlOpener : public QObject
{
    Q_OBJECT

private:
    // Holds the bin directory and the logs; QTemporaryDir deletes it with its contents when the
    // test object is destroyed.
    QTemporaryDir m_dir;
    // The environment as it was before the first test, put back by cleanupTestCase().
    QByteArray m_path, m_browser;

    // A program on the private PATH that appends its arguments, one a line, to
    // `<name>.log` and exits with `status`.
    void opener(const QString &name, int status)
    {
        QFile script(m_dir.filePath("bin/" + name));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Quoting "$@" keeps an argument with spaces on one log line, which lets a test tell one
        // argument from several. For "xdg-open" and 3, the script appends to xdg-open.log and ends
        // with status 3.
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + QFile::encodeName(m_dir.filePath(name + ".log"))
                     + "\"; done\nexit " + QByteArray::number(status) + "\n");
        // Closing flushes the buffered text, so the script is complete on disk before anything
        // runs it.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    QStringList logOf(const QString &name) const
    {
        QFile log(m_dir.filePath(name + ".log"));
        // No log means that the opener was not run, or was run without arguments, as the script's
        // loop then writes nothing.
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        m_browser = qgetenv("BROWSER");
        QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
        qputenv("PATH", QFile::encodeName(m_dir.filePath("bin")) + ":/usr/bin:/bin");
    }
    void cleanupTestCase()
    {
        qputenv("PATH", m_path);
        qputenv("BROWSER", m_browser);
    }
    void init()
    {
        // QTest calls init() before every test function and table row. A script or log left from
        // the run before would otherwise be found by the next one.
        for (const QString &name : QDir(m_dir.filePath("bin")).entryList(QDir::Files))
            QFile::remove(m_dir.filePath("bin/" + name));
        for (const QString &name : QDir(m_dir.path()).entryList({"*.log"}, QDir::Files))
            QFile::remove(m_dir.filePath(name));
        qunsetenv("BROWSER");
    }

    void browserTakesWebAddressesAsOneArgument()
    {
        opener("fake-browser", 0);
        opener("xdg-open", 0);
        // The colon separates two commands. The first does not exist, so the opener has to go on
        // to the second, where %s marks the place of the address.
        qputenv("BROWSER", "missing-browser:fake-browser --new-tab %s");
        // The space, the semicolon and the $( ) would split the address or start a command if a
        // shell ever saw it. Passed on directly, it stays one argument in its encoded form.
        const QUrl url(QStringLiteral("https://crm.example.com/index.php?module=Contacts&record=a b;$(rm -rf ~)"));
        const UrlOpener::Result result = UrlOpener::Open(url);
        QVERIFY(result.opened);
        QCOMPARE(logOf("fake-browser"), (QStringList{"--new-tab", QString::fromUtf8(url.toEncoded())}));
        // Once a BROWSER command has succeeded, xdg-open is not tried as well.
        QVERIFY(logOf("xdg-open").isEmpty());
    }

    void otherSchemesGoToXdgOpen()
    {
        opener("fake-browser", 0);
        opener("xdg-open", 0);
        // BROWSER names a working command here, so only the address's scheme can be the reason it
        // is passed over.
        qputenv("BROWSER", "fake-browser");
        QVERIFY(UrlOpener::Open(QUrl(QStringLiteral("addressbook://ann-lee-1"))).opened);
        QCOMPARE(logOf("xdg-open"), QStringList{"addressbook://ann-lee-1"});
        QVERIFY(logOf("fake-browser").isEmpty());
    }

    void nothingOpenedIsSaid_data()
    {
        QTest::addColumn<bool>("xdgOpenInstalled");
        QTest::addColumn<QString>("detail");
        QTest::newRow("the opener fails") << true << "exited with status 3";
        QTest::newRow("no opener installed") << false << "no opener";
    }
    void nothingOpenedIsSaid()
    {
        QFETCH(bool, xdgOpenInstalled);
        QFETCH(QString, detail);
        if (xdgOpenInstalled)
            opener("xdg-open", 3);
        // With the system directories gone from PATH, an xdg-open installed on the machine cannot
        // be found and the "no opener" row holds anywhere.
        qputenv("PATH", QFile::encodeName(m_dir.filePath("bin")));
        const UrlOpener::Result result = UrlOpener::Open(QUrl(QStringLiteral("https://crm.example.com/")));
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the short PATH to later tests.
        qputenv("PATH", QFile::encodeName(m_dir.filePath("bin")) + ":/usr/bin:/bin");
        QVERIFY(!result.opened);
        QVERIFY2(result.detail.contains(detail), qPrintable(result.detail));
    }
};

QTEST_GUILESS_MAIN(TestUrlOpener)
#include "test_UrlOpener.moc"

#include "platform/InstallationConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestInstallationConfig : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_home, m_dirs, m_homeDir;

private slots:
    void init()
    {
        m_home = qgetenv("XDG_CONFIG_HOME");
        m_dirs = qgetenv("XDG_CONFIG_DIRS");
        m_homeDir = qgetenv("HOME");
    }
    void cleanup()
    {
        qputenv("XDG_CONFIG_HOME", m_home);
        qputenv("XDG_CONFIG_DIRS", m_dirs);
        qputenv("HOME", m_homeDir);
    }

    void filesRead_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("dirs");
        QTest::addColumn<QStringList>("expected"); // weakest first; "~" is HOME
        QTest::newRow("defaults") << "" << "" << QStringList{"/etc/xdg", "~/.config"};
        QTest::newRow("both set, the first system folder weighs most")
            << "/u/cfg" << "/a:/b" << QStringList{"/b", "/a", "/u/cfg"};
        QTest::newRow("relative entries are ignored") << "rel/cfg" << "rel:/b::" << QStringList{"/b", "~/.config"};
    }
    void filesRead()
    {
        QFETCH(QString, home);
        QFETCH(QString, dirs);
        QFETCH(QStringList, expected);
        qputenv("HOME", "/home/tester");
        qputenv("XDG_CONFIG_HOME", home.toUtf8());
        qputenv("XDG_CONFIG_DIRS", dirs.toUtf8());
        QStringList paths;
        for (QString folder : expected)
            paths.append(folder.replace("~", "/home/tester") + "/QelIntegration/QelIntegration.conf");
        QCOMPARE(InstallationConfig::defaultFilePaths(), paths);
    }

    void theUsersFileWinsKeyByKey()
    {
        const QString system = m_dir.filePath("etc");
        const QString user = m_dir.filePath("user");
        QVERIFY(writeFile(system + "/QelIntegration/QelIntegration.conf",
                          "[http]\ntotalTimeoutSeconds=12\nconnectTimeoutSeconds=4\n"
                          "[addressbook]\ndirectory=/srv/cards\n"
                          "[integrations]\nadditionalTypes=SysAid, ODBC\n"
                          "[xing]\napiBaseUrl=https://api.example.com\nmaxContacts=500\n"));
        QVERIFY(writeFile(user + "/QelIntegration/QelIntegration.conf",
                          "[http]\ntotalTimeoutSeconds=20\nmaxBodyBytes=65536\n[addressbook]\ndirectory=/home/me/cards\n"
                          "[xing]\nmaxContacts=-1\nconsumerKey=a, b\n"));
        qputenv("XDG_CONFIG_DIRS", system.toUtf8());
        qputenv("XDG_CONFIG_HOME", user.toUtf8());
        const InstallationConfig config = InstallationConfig::load(InstallationConfig::defaultFilePaths());
        QCOMPARE(config.httpTotalTimeoutSeconds, 20);
        QCOMPARE(config.httpConnectTimeoutSeconds, 4);
        QCOMPARE(config.httpMaxBodyBytes, 65536);
        QCOMPARE(config.addressBookDirectory, QString("/home/me/cards"));
        QCOMPARE(config.additionalTypes, (QStringList{"SysAid", "ODBC"}));
        QCOMPARE(config.httpOperationTimeoutSeconds, 30); // nobody set it
        // A type's own group, read by the type: key by key too.
        QCOMPARE(config.Text("xing", "apiBaseUrl"), QString("https://api.example.com"));
        QCOMPARE(config.Text("xing", "consumerKey"), QString("a,b")); // an unquoted list, as written
        QCOMPARE(config.Positive("xing", "maxContacts", 10000), 10000); // the user's key wins; its nonsense reads as the default
        QCOMPARE(config.Text("xing", "consumerSecret", "none"), QString("none"));
    }

    void additionalTypesAreEmptyUnlessSet()
    {
        QVERIFY(InstallationConfig::defaults().additionalTypes.isEmpty());
        const QString file = m_dir.filePath("one.conf");
        QVERIFY(writeFile(file, "[integrations]\nadditionalTypes=\"SysAid,ODBC\"\n[http]\nmaxBodyBytes=-5\n"));
        const InstallationConfig config = InstallationConfig::load(file);
        QCOMPARE(config.additionalTypes, (QStringList{"SysAid", "ODBC"}));
        QCOMPARE(config.httpMaxBodyBytes, InstallationConfig().httpMaxBodyBytes); // nonsense is ignored
    }
};

QTEST_GUILESS_MAIN(TestInstallationConfig)
#include "test_InstallationConfig.moc"

// The ODBC settings view against a real database server: a private mariadbd (its own
// data folder, a unix socket, no TCP), reached through MariaDB Connector/ODBC
// registered under the driver name the MySQL preset knows. Picking the data source
// must run "show databases;" and list the server's databases; a wrong password lists
// nothing and stores nothing.

#include "integrations/odbc/ODBCIntegration.h"
#include "integrations/odbc/ODBCView.h"
#include "core/IntegrationSettings.h"
#include "platform/odbc/OdbcConnection.h"
#include "tests/support/TestServices.h"
#include "OdbcTestFiles.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qel;

namespace {

// One server serves the whole run. initTestCase makes its data folder, starts it, writes the ODBC
// files and, once it answers, creates two databases and the user "agent" over a root connection.
// Each data row then closes the shared connection, fills the settings view as agent and picks the
// source. The server and odbc.ini meet at the socket path, the only way in. At the end the client
// side is closed first and the server stopped after it.
const QString Guid = QStringLiteral("odbc-maria-guid");

} // namespace

class TestODBCMariaDB : public QObject
{
    Q_OBJECT

    // Short: a unix socket's path has a small limit.
    QTemporaryDir m_dir{QStringLiteral("/tmp/qel-maria-XXXXXX")};
    // Declared after m_dir and so destroyed before it: a QProcess kills a process that still runs
    // when it is destroyed, and only then is the data folder removed.
    QProcess m_server;
    std::unique_ptr<QelTest::TestServices> m_profile;

    // A one-letter file name, for the same limit on the path. The server's option and odbc.ini
    // both take it from here.
    QString socket() const { return m_dir.filePath("s"); }

private slots:
    void initTestCase()
    {
        // With a list of folders given, findExecutable looks only there and not in PATH, which for
        // an ordinary user often lacks /usr/sbin.
        const QString server = QStandardPaths::findExecutable("mariadbd", {"/usr/sbin", "/usr/bin"});
        const QString install = QStandardPaths::findExecutable("mariadb-install-db");
        QVERIFY2(!server.isEmpty() && !install.isEmpty(), "mariadb-server is not installed (scripts/install-deps installs it)");
        QVERIFY2(!QelTest::OdbcDriver("libmaodbc.so").isEmpty(), "MariaDB Connector/ODBC (odbc-mariadb) is not installed");
        const QString data = m_dir.filePath("data");
        // mariadbd refuses to run as root unless told to by name; for another user no option is
        // needed.
        const QStringList asUser = ::geteuid() == 0 ? QStringList{"--user=root"} : QStringList{};
        QProcess setup;
        setup.setProcessChannelMode(QProcess::MergedChannels);
        // --no-defaults keeps the machine's own configuration out and has to be the first option.
        // The "normal" method gives root a login without a password, so the root connection below
        // works whichever system user runs the test.
        setup.start(install, QStringList{"--no-defaults", "--datadir=" + data, "--auth-root-authentication-method=normal",
                                         "--skip-test-db"}
                                 + asUser);
        QVERIFY(setup.waitForFinished(120000));
        QVERIFY2(setup.exitCode() == 0, setup.readAll().constData());
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.setStandardOutputFile(m_dir.filePath("server.log"));
        m_server.start(server, QStringList{"--no-defaults", "--datadir=" + data, "--socket=" + socket(), "--skip-networking",
                                           "--pid-file=" + m_dir.filePath("pid"), "--log-error=" + m_dir.filePath("error.log")}
                                   + asUser);
        // This says only that the process exists. Whether the server takes connections is found
        // out by the loop further down.
        QVERIFY(m_server.waitForStarted(10000));

        QVERIFY(QelTest::WriteFile(m_dir.filePath("odbcinst.ini"), "[MySQL]\nDescription=MariaDB Connector/ODBC\nDriver="
                                                               + QFile::encodeName(QelTest::OdbcDriver("libmaodbc.so")) + "\n"));
        // For localhost the connector uses the unix socket, which is needed here because
        // --skip-networking leaves no TCP port.
        QVERIFY(QelTest::WriteFile(m_dir.filePath("odbc.ini"), "[crm-maria]\nDriver=MySQL\nSERVER=localhost\nSOCKET="
                                                          + QFile::encodeName(socket()) + "\n"));
        QVERIFY(QelTest::WriteFile(m_dir.filePath("user-odbc.ini"), ""));
        // unixODBC's own configuration variables; nothing of the user's is read.
        qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
        qputenv("ODBCINI", QFile::encodeName(m_dir.filePath("user-odbc.ini")));

        // Up within a bounded wait; then the databases and the user the view will see.
        OdbcConnection root;
        root.setDSN("crm-maria");
        root.setUserName("root");
        QElapsedTimer timer;
        timer.start();
        // Tries again every 200 ms for up to 60 s. The check of the state ends the wait early when
        // the server has died, and qWait runs the event loop, through which QProcess learns of
        // that.
        while (!root.connect() && timer.elapsed() < 60000 && m_server.state() == QProcess::Running)
            QTest::qWait(200);
        QVERIFY2(root.isConnected(), qPrintable(root.lastError()));
        // The order counts: the user must exist before the GRANT names it.
        for (const char *statement : {"CREATE DATABASE crm_contacts", "CREATE DATABASE crm_archive",
                                      "CREATE USER 'agent'@'localhost' IDENTIFIED BY 's3cret'",
                                      "GRANT ALL ON *.* TO 'agent'@'localhost'"})
            QVERIFY2(root.firstColumn(QString::fromLatin1(statement)), qPrintable(root.lastError()));
        root.close();
    }
    void cleanupTestCase()
    {
        if (const auto connection = ODBCIntegration::odbcConn())
            connection->close();
        // terminate() asks the server to shut down in order; kill() follows only when 30 s were
        // not enough.
        m_server.terminate();
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    void init() { m_profile = std::make_unique<QelTest::TestServices>(); }
    void cleanup() { m_profile.reset(); }

    // The two rows differ in the password alone, so an empty list in the second can only come from
    // the refused login.
    void pickingTheDataSourceListsTheServersDatabases_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("listed");
        QTest::newRow("the right password") << "s3cret" << true;
        QTest::newRow("a wrong password") << "wrong" << false;
    }
    void pickingTheDataSourceListsTheServersDatabases()
    {
        QFETCH(QString, password);
        QFETCH(bool, listed);
        if (const auto connection = ODBCIntegration::odbcConn())
            connection->close(); // each row connects anew, with its own password
        ODBCIntegration odbc;
        const auto view = odbc.GetSettingsView(Guid, true);
        view->view();
        auto *dsn = view->control<QComboBox>("DSNBox");
        // Checked before the text is set, because the box also accepts text that is not in its
        // list; a source that was not found would otherwise pass unnoticed.
        QVERIFY(dsn->findText("crm-maria") >= 0);
        dsn->setCurrentText("crm-maria");
        view->control<QLineEdit>("UsernameBox")->setText("agent");
        view->control<QLineEdit>("PasswordBox")->setText(password);
        // Both boxes must be filled before this call: it connects with what the view shows, as
        // nothing has been stored.
        static_cast<ODBCView *>(view.get())->DSNSelected();
        auto *databases = view->control<QComboBox>("DatabasesBox");
        QStringList names;
        for (int i = 0; i < databases->count(); ++i)
            names.append(databases->itemText(i));
        if (listed) {
            // Looks for three names and not for an exact list, since a server has further system
            // databases of its own. information_schema is one the test did not create.
            QVERIFY2(names.contains("crm_contacts") && names.contains("crm_archive") && names.contains("information_schema"),
                     qPrintable(names.join(", ")));
        } else {
            QCOMPARE(names, QStringList());
        }
        QVERIFY(!m_profile->preferences().contains(Guid)); // picking stores nothing
    }
};

QTEST_MAIN(TestODBCMariaDB)
#include "test_ODBCMariaDB.moc"

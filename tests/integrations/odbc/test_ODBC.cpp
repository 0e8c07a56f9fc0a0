// The ODBC wrapper, presets and settings view against the SQLite ODBC driver, registered
// in a test-local odbcinst.ini and odbc.ini under three names ("SQLite3", "MySQL" and
// "FileMaker Test"); the driver manager's trace file shows the statements that ran.

#include "integrations/odbc/ODBCIntegration.h"
#include "integrations/odbc/ODBCBrowser.h"
#include "integrations/odbc/ODBCView.h"
#include "integrations/odbc/ODBC_Atrium.h"
#include "integrations/odbc/ODBC_Exact.h"
#include "integrations/odbc/ODBC_FileFinder.h"
#include "integrations/odbc/ODBC_FileMaker.h"
#include "integrations/odbc/ODBC_Presets.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "platform/odbc/OdbcConnection.h"
#include "platform/SystemLog.h"

#include "tests/support/FakeScriptRunner.h"
#include "tests/support/TestServices.h"
#include "OdbcTestFiles.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

namespace {

// Evidence comes from three places here: what a call returns, the state of the connection that
// ODBCIntegration::odbcConn() hands out, and the statements in trace.log. The registration files
// and the contacts database are made once in initTestCase and shared by the tests; the settings
// profile and the trace start anew for each test and data row. The integration, its view and the
// presets meet in that one static connection, so several tests look at it after acting on
// something else. The names and the order of the sources in odbc.ini are part of what is compared.
const QString Guid = QStringLiteral("odbc-guid");

} // namespace

// QTest runs the private slots in their order of declaration: initTestCase once, then init, test
// and cleanup for each test and each data row. A slot ending in _data fills the table for the slot
// of the same name.
class TestODBC : public QObject
{
    Q_OBJECT

private:
    // Holds the configuration files, the SQLite databases and the trace; QTemporaryDir removes
    // them together when the test object goes.
    QTemporaryDir m_dir;
    std::unique_ptr<QelTest::TestServices> m_profile;

    // A missing file counts as an empty trace. That is the state clearTrace() leaves until the
    // driver manager writes again, so a test that opens no connection can still ask what ran.
    QByteArray trace() const
    {
        QFile file(m_dir.filePath("trace.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void clearTrace() const { QFile::remove(m_dir.filePath("trace.log")); }

private slots:
    void initTestCase()
    {
        // When this check fails, QTest runs none of the tests, so they need not look for the
        // driver themselves.
        const QString driver = QelTest::OdbcDriver("libsqlite3odbc.so");
        QVERIFY2(!driver.isEmpty(), "the SQLite ODBC driver (libsqliteodbc) is not installed");
        const QByteArray d = driver.toUtf8();
        const QByteArray dir = QFile::encodeName(m_dir.path());
        // Three driver names lead to one library. Code that chooses by driver name takes its MySQL
        // or FileMaker branch while SQLite does the work. TraceFile must be the path that trace()
        // reads.
        QVERIFY(QelTest::WriteFile(m_dir.filePath("odbcinst.ini"),
                          "[ODBC]\nTrace=Yes\nTraceFile=" + dir + "/trace.log\n\n"
                          "[SQLite3]\nDescription=SQLite 3\nDriver=" + d + "\n\n"
                          "[MySQL]\nDescription=SQLite standing in\nDriver=" + d + "\n\n"
                          "[FileMaker Test]\nDescription=SQLite standing in\nDriver=" + d + "\n"));
        // The order of the sections is the order the tests expect in the list, and the count of
        // four is checked in the view. The database of missing-db lies in a folder that is not
        // made, so connecting to it fails.
        QVERIFY(QelTest::WriteFile(m_dir.filePath("odbc.ini"),
                          "[contacts-sqlite]\nDriver=SQLite3\nDatabase=" + dir + "/contacts.db\n\n"
                          "[crm-mysql]\nDriver=MySQL\nDatabase=" + dir + "/crm.db\n\n"
                          "[fm-files]\nDriver=FileMaker Test\nDatabase=" + dir + "/fm.db\n\n"
                          "[missing-db]\nDriver=SQLite3\nDatabase=" + dir + "/no/such.db\nNoCreat=1\n"));
        // Empty on purpose: the list of sources then holds just the four of odbc.ini.
        QVERIFY(QelTest::WriteFile(m_dir.filePath("user-odbc.ini"), ""));
        // unixODBC's own configuration variables; nothing of the user's is read.
        qputenv("ODBCSYSINI", dir);
        // ODBCSYSINI names a folder, in which the manager looks for odbcinst.ini and odbc.ini,
        // while ODBCINI names a file. Both must be set before the first connection, which is
        // opened just below.
        qputenv("ODBCINI", QFile::encodeName(m_dir.filePath("user-odbc.ini")));

        OdbcConnection setup;
        setup.setDSN("contacts-sqlite");
        QVERIFY2(setup.connect(), qPrintable(setup.lastError()));
        // rowsOfTheFirstColumn reads the rows back by rowid, so the order of these inserts
        // matters: alpha, beta, NULL, then the long text. For a statement without result rows,
        // success means that firstColumn returns a value at all.
        for (const char *statement : {"CREATE TABLE items (name TEXT)", "INSERT INTO items VALUES ('alpha')",
                                      "INSERT INTO items VALUES ('beta')", "INSERT INTO items VALUES (NULL)"})
            QVERIFY2(setup.firstColumn(QString::fromLatin1(statement)), qPrintable(setup.lastError()));
        QVERIFY2(setup.firstColumn("INSERT INTO items VALUES ('" + QString(3000, 'x') + "')"), qPrintable(setup.lastError()));
    }
    // Clearing the trace here also drops what initTestCase's own statements left in it, so a
    // statement found later was run by the current test or data row.
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        clearTrace();
    }
    // The views and integrations of a test are locals of its function and are gone by now, so none
    // of them outlives the profile.
    void cleanup() { m_profile.reset(); }

    void dataSourcesInTheirOrder()
    {
        OdbcConnection connection;
        QStringList listed;
        for (const auto &source : connection.DataSources())
            listed.append(source.name + "=" + source.driver);
        // The driver part is the section name from odbcinst.ini, not the path of the library. The
        // choice of a listing statement rests on that name.
        QCOMPARE(listed, (QStringList{"contacts-sqlite=SQLite3", "crm-mysql=MySQL", "fm-files=FileMaker Test",
                                      "missing-db=SQLite3"}));
    }

    // Takes one connection through its life: open, a good query, a failing query, closed, a query
    // after closing. A failed query gives no value, which is not the same as a list without rows.
    void rowsOfTheFirstColumn()
    {
        OdbcConnection connection;
        connection.setDSN("contacts-sqlite");
        QVERIFY(connection.connect());
        QCOMPARE(connection.driverName(), QString("SQLite3"));
        const auto rows = connection.firstColumn("SELECT name FROM items ORDER BY rowid");
        QVERIFY(rows);
        // A NULL becomes an empty string and keeps its place. Were it skipped, the long text would
        // stand at index 2 and not at 3.
        QCOMPARE(rows->mid(0, 3), (QStringList{"alpha", "beta", ""}));
        QCOMPARE(rows->at(3), QString(3000, 'x')); // longer than one read
        QVERIFY(!connection.firstColumn("SELECT nothing FROM nowhere"));
        QVERIFY(!connection.lastError().isEmpty());
        QVERIFY(connection.close());
        // A valid statement, so the failure can only come from the closed connection: firstColumn
        // does not open it again by itself.
        QVERIFY(!connection.firstColumn("SELECT 1"));

        OdbcConnection unreachable;
        unreachable.setDSN("missing-db");
        QVERIFY(!unreachable.connect());
        // The second way to fail: the driver manager does not know this name, while missing-db is
        // registered and fails when its database is opened.
        unreachable.setDSN("no-such-source");
        QVERIFY(!unreachable.connect());
        QVERIFY(!unreachable.lastError().isEmpty());
    }

    void listingStatementByDriver_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("statement");
        QTest::newRow("MSSQL") << "MSSQL" << "EXEC sp_databases;";
        QTest::newRow("MySQL") << "MySQL" << "show databases;";
        QTest::newRow("contains FileMaker") << "FileMaker Test" << "show tables;";
        // Contains both names. The answer "show databases;" would mean that the MySQL rule had
        // won.
        QTest::newRow("FileMaker wins last") << "MySQL FileMaker" << "show tables;";
        QTest::newRow("names compare exactly") << "mysql" << QString();
        QTest::newRow("any other") << "SQLite3" << QString();
    }
    void listingStatementByDriver()
    {
        QFETCH(QString, driver);
        QFETCH(QString, statement);
        QCOMPARE(ODBCBrowser::ListingStatement(driver), statement);
        // QCOMPARE takes a null and an empty QString as equal, so null is checked apart: a driver
        // without a listing must give a null string.
        QCOMPARE(ODBCBrowser::ListingStatement(driver).isNull(), statement.isNull());
    }

    void pickingADataSourceRunsItsDriversListing_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QByteArray>("statement"); // empty: none runs
        // unixODBC's trace writes a statement in this form; the brackets make the match cover the
        // whole statement and not a part of a longer one.
        QTest::newRow("registered as MySQL") << "crm-mysql" << QByteArray("SQL = [show databases;]");
        QTest::newRow("registered with FileMaker in its name") << "fm-files" << QByteArray("SQL = [show tables;]");
        QTest::newRow("any other driver") << "contacts-sqlite" << QByteArray();
        QTest::newRow("cannot connect") << "missing-db" << QByteArray();
    }
    void pickingADataSourceRunsItsDriversListing()
    {
        QFETCH(QString, dsn);
        QFETCH(QByteArray, statement);
        ODBCIntegration odbc;
        const auto view = odbc.GetSettingsView(Guid, true);
        view->view();
        auto *box = view->control<QComboBox>("DSNBox");
        // The box holds the four sources and no blank entry in front, so index 1 is the second
        // section of odbc.ini.
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->itemText(1), QString("crm-mysql"));
        box->setCurrentText(dsn);
        auto *databases = view->control<QComboBox>("DatabasesBox");
        // A stale entry to be cleared. In the rows where no statement runs, the count of 0 below
        // shows that the list is emptied even then.
        databases->addItem("left over");
        static_cast<ODBCView *>(view.get())->DSNSelected();
        // SQLite answers neither statement, so the list stays empty; the trace shows
        // which one the driver's name chose.
        QCOMPARE(databases->count(), 0);
        // SQLExecDirect is the ODBC call that runs a statement directly. Calls that belong to
        // connecting may still be in the trace, so the test looks for this name and not for an
        // empty file.
        if (statement.isEmpty())
            QVERIFY(!trace().contains("SQLExecDirect"));
        else
            QVERIFY2(trace().contains(statement), trace().right(2000).constData());
        QCOMPARE(ODBCIntegration::odbcConn()->isConnected(), dsn != QLatin1String("missing-db")); // stays open
        QVERIFY(!m_profile->preferences().contains(Guid)); // nothing stored by picking
    }

    void savingAndReloadingKeepsTheSixFields()
    {
        ODBCIntegration odbc;
        {
            // The braces end the first view before anything is read back, so the second view can
            // only show what was stored.
            const auto view = odbc.GetSettingsView(Guid, true);
            view->view();
            view->IntegrationNameBox()->setText("Contacts DB");
            view->control<QComboBox>("DSNBox")->setCurrentText("a typed source");
            view->control<QLineEdit>("UsernameBox")->setText("reader");
            view->control<QLineEdit>("PasswordBox")->setText("db-pass-7");
            view->control<QComboBox>("TableBox")->setCurrentText("people");
            view->control<QLineEdit>("AdvancedBox")->setText("Timeout=5;");
            QVERIFY(view->SaveButtonClick());
        }
        // The test touches no control for the enabled flag, yet the saved map holds it as true.
        // Comparing the whole map also shows that no further key is written.
        const QVariantMap expected{{Keys::QelIntegrationName, "Contacts DB"}, {Keys::QelIntegrationDSN, "a typed source"},
                                   {Keys::QelIntegrationUsername, "reader"},  {Keys::QelIntegrationPassword, "db-pass-7"},
                                   {Keys::QelIntegrationTable, "people"},     {Keys::QelIntegrationAdvanced, "Timeout=5;"},
                                   {Keys::QelIntegrationEnabled, true}};
        QCOMPARE(*IntegrationSettings(*m_profile->services).Read(Guid), expected);
        QVERIFY(!m_profile->preferences().value(Guid).toMap().contains(Keys::QelIntegrationPassword)); // a secret

        // The second argument is false for an instance that is already stored, true for a new one.
        const auto reloaded = odbc.GetSettingsView(Guid, false);
        reloaded->view();
        QCOMPARE(reloaded->control<QComboBox>("DSNBox")->currentText(), QString("a typed source"));
        QCOMPARE(reloaded->control<QComboBox>("TableBox")->currentText(), QString("people"));
        QCOMPARE(reloaded->control<QLineEdit>("PasswordBox")->text(), QString("db-pass-7"));
        QCOMPARE(reloaded->control<QLineEdit>("AdvancedBox")->text(), QString("Timeout=5;"));
        QVERIFY(reloaded->MissingControls().isEmpty());
        // The instance was saved as enabled, so this one click switches it off.
        reloaded->EnableButtonClick(reloaded->EnableButton());
        QVERIFY(!reloaded->control<QLineEdit>("PasswordBox")->isEnabled());
        QVERIFY(reloaded->control<QComboBox>("DSNBox")->isEnabled()); // only name, user and password switch
    }

    void presets()
    {
        QCOMPARE(ODBC_Presets::ListPresets(), (QStringList{"Firebird", "MSSQL", "FileFinder", "FileMaker Pro"}));
        QVERIFY(ODBC_PresetObj::PresetName().isNull());
        QVERIFY(ODBC_PresetObj::IsBeta() && ODBC_Atrium::IsBeta() && ODBC_Exact::IsBeta() && ODBC_FileFinder::IsBeta()
                && ODBC_FileMaker::IsBeta());

        // The settings must be stored before the preset is made, because its constructor loads
        // them. The user name is left out to show what a missing key gives.
        IntegrationSettings(*m_profile->services)
            .Write(Guid, {{Keys::QelIntegrationDSN, "contacts-sqlite"}, {Keys::QelIntegrationPassword, "pw"},
                          {Keys::QelIntegrationTable, "items"}});
        ODBC_Exact preset(Guid);
        // Taken after the preset is made, since making a preset replaces the shared connection, as
        // ODBC_Atrium shows below.
        const auto shared = ODBCIntegration::odbcConn();
        QCOMPARE(ODBC_PresetObj::DSN(), QString("contacts-sqlite"));
        QCOMPARE(ODBC_PresetObj::Password(), QString("pw"));
        QVERIFY(ODBC_PresetObj::Username().isNull()); // missing key: unset
        QVERIFY(preset.Connect());
        QVERIFY(shared->isConnected());
        QVERIFY(preset.Disconnect());
        QVERIFY(!shared->isConnected());
        ODBC_Atrium other(QStringLiteral("no-settings"));
        QVERIFY(ODBCIntegration::odbcConn() != shared); // replaced
        QCOMPARE(ODBC_PresetObj::DSN(), QString("contacts-sqlite")); // without settings nothing changes
    }

    void fileMakerPopScript()
    {
        auto runner = std::make_shared<QelTest::FakeScriptRunner>();
        m_profile->services->setScripts(runner);
        ODBC_FileMaker preset(Guid);
        Contact contact;
        contact.setContactStr(QStringLiteral("Jo\"hn\\ Smith"));
        SystemLog::Capture log;
        preset.PopContact(contact, Guid);
        QCOMPARE(runner->scripts(), QStringList{"tell application \"FileMaker Pro\"\n"
                                                " activate\n"
                                                " show (first record of database \"Contacts\" whose cell \"First\" = "
                                                "\"Jo\\\"hn\\\\\")\n"
                                                "end tell"});
        QVERIFY(log.lines().isEmpty());
        // From here on the runner reports failure. The capture has been open since before the
        // first pop, so the single "err" belongs to the second one.
        runner->setFailing(true);
        preset.PopContact(contact, Guid);
        QCOMPARE(log.lines(), QStringList{"err"});
    }

    void theIntegrationFindsNothing()
    {
        // The settings are enabled, name a source that works, and its items table holds "alpha".
        // So the missing answer comes from the integration itself, and the trace shows that it
        // asked the database nothing.
        IntegrationSettings(*m_profile->services)
            .Write(Guid, {{Keys::QelIntegrationDSN, "contacts-sqlite"}, {Keys::QelIntegrationEnabled, true}});
        ODBCIntegration odbc;
        const QVariantMap entry{{Keys::QelIntegrationName, "ODBC"}, {Keys::QelIntegrationID, Guid}};
        QVERIFY(!odbc.GetContactsBySearchTerm("alpha", entry, Guid));
        QVERIFY(!odbc.GetContactsByTelephoneNumber("12345", entry, Guid));
        QCOMPARE(odbc.TypeIntegrationName(), QString("ODBC"));
        QVERIFY(odbc.TypeIsBeta() && odbc.TypeMultipleInstances() && odbc.TypeAddressbookIntegration());
        QVERIFY(!odbc.TypeIntegrationImage().isNull());
        QVERIFY(!trace().contains("SQLExecDirect"));
    }
};

// The views are widgets, so the tests need the application object that QTEST_MAIN makes. The moc
// file is included because a class with Q_OBJECT stands in this .cpp file.
QTEST_MAIN(TestODBC)
#include "test_ODBC.moc"

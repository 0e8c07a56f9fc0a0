// The reference host against a local Salesforce partner API peer: add, set, the
// password and the token as secrets, look-up, search and pop; a refused login is
// shown on standard error.

#include "FakeSalesforceServer.h"
#include "tests/support/QelProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Qel::Test::FakeSalesforceServer;
using Run = QelTest::QelRun;

// One instance is taken through its life against a fake server in this process, each step being a
// separate run of qel on the same profile. What a step sets must therefore survive on disk for the
// next, and the order of the steps matters. The server has to exist before the profile is written,
// since its address goes into the configuration.
class TestQelSalesforce : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeSalesforceServer> m_server;

    Run qel(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("BROWSER", m_dir.filePath("browser"));
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_dir.filePath("profile"), arguments, input, environment);
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<FakeSalesforceServer>();
        m_server->addRecord({"Contact", "0031t00000AbCdEAAZ",
                             {{"Name", "Ann Lee"}, {"Phone", "+44 1632 960001"}, {"MobilePhone", "07700 900001"}}});
        QVERIFY(QelTest::WriteProfile(m_dir.filePath("profile"),
                                      "[salesforce]\nloginUrl=" + m_server->loginUrl().toString().toUtf8() + "\n"));
        QVERIFY(QelTest::WriteStandInBrowser(m_dir.filePath("browser"), m_dir.filePath("opened.log")));
    }
    // Ends the server while the application object still exists, not later when the test object is
    // destroyed.
    void cleanupTestCase() { m_server.reset(); }

    void theWholeRoad()
    {
        const Run added = qel({"add", "Salesforce", "--name", "Sales"});
        QCOMPARE(added.status, 0);
        const QString guid = added.out.trimmed();
        QCOMPARE(qel({"set", guid, "QelIntegrationUsername=ann@example.com"}).status, 0);
        // With --secret the argument names only the setting and the value is read from standard
        // input, so it never appears on a command line.
        QCOMPARE(qel({"set", guid, "--secret", "QelIntegrationPassword"}, "s3cret\n").status, 0);
        QCOMPARE(qel({"set", guid, "--secret", "QelIntegrationSecurityToken"}, "TOKEN\n").status, 0);
        QVERIFY(!QelTest::ProfileBytes(m_dir.filePath("profile")).contains("s3cret"));

        // Typed without country code or leading zero, the number still has to find +44 1632
        // 960001.
        const Run lookup = qel({"lookup", "1632960001"});
        QVERIFY2(lookup.status == 0, qPrintable(lookup.out + lookup.err));
        QVERIFY2(lookup.out.contains("Ann Lee") && lookup.err.contains("Sales answered with 1 contact(s)"),
                 qPrintable(lookup.out + lookup.err));
        const Run search = qel({"search", "Ann L", "--name-only"});
        QCOMPARE(search.status, 0);
        QCOMPARE(search.out, QString("Ann Lee\n"));
        const Run popped = qel({"pop", "1632960001", "--index", "1"});
        QVERIFY2(popped.status == 0, qPrintable(popped.out + popped.err));
        // The record's id has 18 characters, and the check covers the first 15, 0031t00000AbCdE.
        // The last three are Salesforce's case-safe suffix, so either form of the id passes.
        QVERIFY2(popped.out.contains("qel: opening https://127.0.0.1.salesforce.com/0031t00000AbCdE"), qPrintable(popped.out));

        // A clean miss is an unknown caller: Salesforce delivers nothing for it, and the
        // request still ends.
        const Run missed = qel({"lookup", "+44 1632 960099"});
        QVERIFY2(missed.status == 1, qPrintable(missed.err));
        QVERIFY2(missed.err.contains("qel: nothing found\n"), qPrintable(missed.err));

        // Replaces the stored password, so the next run has to log in with the wrong one and must
        // not get by on an earlier success.
        QCOMPARE(qel({"set", guid, "--secret", "QelIntegrationPassword"}, "wrong\n").status, 0);
        const Run refused = qel({"search", "Ann"});
        // A refused login is no unknown caller: exit 3, the alert names the instance, and
        // the failure its reason.
        QCOMPARE(refused.status, 3);
        const QString reason = "INVALID_LOGIN: Invalid username, password, security token; or user locked out.";
        QVERIFY2(refused.err.contains("qel: alert: CRM: " + reason) || refused.err.contains("qel: alert: Salesforce: " + reason)
                     || refused.err.contains(": " + reason),
                 qPrintable(refused.err));
        // The failure line has to carry the type in brackets as well as the server's own reason.
        QVERIFY2(refused.err.contains("(Salesforce) failed: " + reason), qPrintable(refused.err));
    }
};

QTEST_GUILESS_MAIN(TestQelSalesforce)
#include "test_QelSalesforce.moc"

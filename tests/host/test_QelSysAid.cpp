// The reference host with SysAid registered through the installation configuration:
// add, set, the password as a secret, look-up, search and pop against a local SysAid
// peer. The pop's URL reaches a stand-in browser named by BROWSER.

#include "FakeSysAidServer.h"
#include "RawHttpServer.h"
#include "tests/support/QelProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Qel::Test::FakeSysAidServer;
using Run = QelTest::QelRun;

// The tests run in the order they are declared and share one profile. The Help desk instance of
// the first test is never removed, so it is still registered during the second, which therefore
// looks for the line naming its own instance, desk.
class TestQelSysAid : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    Run qel(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("BROWSER", m_dir.filePath("browser"));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_dir.filePath("profile"), arguments, input, environment);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QelTest::WriteProfile(m_dir.filePath("profile"), "[integrations]\nadditionalTypes=SysAid\n"));
        QVERIFY(QelTest::WriteStandInBrowser(m_dir.filePath("browser"), m_dir.filePath("opened.log")));
    }

    void theWholeRoad()
    {
        FakeSysAidServer server;
        // The look-up uses the cellphone, which differs from the phone, so it only succeeds if
        // that field is searched as well.
        server.addUser({"u-ann", {{"firstName", "Ann"}, {"lastName", "Lee"}, {"userName", "ann"},
                                  {"phone", "+44 1632 960001"}, {"cellphone", "07700 900001"}}});
        QVERIFY(qel({"types"}).out.contains("SysAid"));

        const Run added = qel({"add", "SysAid", "--name", "Help desk"});
        QCOMPARE(added.status, 0);
        // add prints the new instance's id and a line break; the trimmed id is what set and remove
        // take.
        const QString guid = added.out.trimmed();
        QVERIFY2(QRegularExpression("^[0-9a-f-]{36}$").match(guid).hasMatch(), qPrintable(added.out + added.err));
        QCOMPARE(qel({"set", guid, "QelIntegrationAccountURL=" + server.url("/sysaid/").toString(),
                      "QelIntegrationAccountId=acme", "QelIntegrationUsername=agent"})
                     .status,
                 0);
        // With --secret only the key is an argument and the value comes from standard input. The
        // check below searches the profile's bytes to show that the password was not written there
        // in plain text.
        const Run secret = qel({"set", guid, "--secret", "QelIntegrationPassword"}, "s3cret\n");
        QVERIFY2(secret.status == 0, qPrintable(secret.err));
        QVERIFY(!QelTest::ProfileBytes(m_dir.filePath("profile")).contains("s3cret"));

        const Run lookup = qel({"lookup", "07700 900001"});
        QVERIFY2(lookup.status == 0, qPrintable(lookup.out + lookup.err));
        QVERIFY2(lookup.out.contains("Ann Lee") && lookup.out.contains("Help desk"), qPrintable(lookup.out));
        // The count for each instance goes to standard error, which leaves standard output to the
        // contacts.
        QVERIFY2(lookup.err.contains("Help desk answered with 1 contact(s)"), qPrintable(lookup.err));

        const Run search = qel({"search", "lee", "--json"});
        QCOMPARE(search.status, 0);
        // The contact is identified by its userName, ann, and not by the id u-ann; the pop's
        // address is built from the same value.
        QVERIFY2(search.out.contains("\"ForeignID\":\"ann\""), qPrintable(search.out));

        // The look-up found a single contact, so index 1 is that one: the count starts at 1.
        const Run popped = qel({"pop", "07700 900001", "--index", "1"});
        QVERIFY2(popped.status == 0, qPrintable(popped.out + popped.err));
        // RemovePath leaves scheme, host and port, so the expected page sits at the server's root
        // although the account address ends in /sysaid/. YW5u is the Base64 form of "ann".
        const QString url = server.url("/").toString(QUrl::RemovePath)
            + "/index.jsp#/EndUserEdit.jsp?userName=@BASE64@YW5u";
        QVERIFY2(popped.out.contains("qel: opening " + url), qPrintable(popped.out));
        QFile opened(m_dir.filePath("opened.log"));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        // Comparing the whole log also shows that the browser was called exactly once.
        QCOMPARE(QString::fromUtf8(opened.readAll()), url + "\n");

        for (const auto &call : server.calls())
            QVERIFY(call.wellFormed);
    }

    // An account address that carries a user, a password and a query: the failure
    // names where the empty answer came from, without them.
    void aFailureNamesTheAddressWithoutItsSecrets()
    {
        // The peer answers status 200 with no body, so the request itself succeeds and the failure
        // comes from the missing content.
        const Qel::Test::RawHttpServer empty(Qel::Test::RawHttpServer::response(200, QByteArray()));
        QUrl account = empty.url("/sysaid");
        account.setUserName("admin");
        account.setPassword("TOPSECRET");
        account.setQuery("token=QUERYSECRET");
        const Run added = qel({"add", "SysAid", "--name", "desk"});
        QCOMPARE(added.status, 0);
        const QString guid = added.out.trimmed();
        // toString keeps the user, password and query by default, so all three really are in the
        // stored address.
        QCOMPARE(qel({"set", guid, "QelIntegrationAccountURL=" + account.toString(), "QelIntegrationAccountId=acme",
                      "QelIntegrationUsername=agent"})
                     .status,
                 0);
        QCOMPARE(qel({"set", guid, "--secret", "QelIntegrationPassword"}, "s3cret\n").status, 0);

        const Run search = qel({"search", "alice"});
        const QString printed = search.out + search.err;
        // The expected address stops at /sysaid. Both output streams are joined, because a secret
        // may appear in neither.
        QVERIFY2(printed.contains("qel: desk (SysAid) failed: an empty answer from " + empty.url("/sysaid").toString()),
                 qPrintable(printed));
        for (const char *secret : {"admin", "TOPSECRET", "QUERYSECRET"})
            QVERIFY2(!printed.contains(secret), qPrintable(printed));
        QCOMPARE(qel({"remove", guid}).status, 0);
    }
};

QTEST_GUILESS_MAIN(TestQelSysAid)
#include "test_QelSysAid.moc"

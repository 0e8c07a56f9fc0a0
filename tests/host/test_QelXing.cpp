// The reference host against a local XING API peer: link an instance with the PIN on
// standard input (a wrong PIN stores nothing), then look-up, search and pop.

#include "FakeXingServer.h"
#include "tests/support/QelProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using Qel::Test::FakeXingServer;
using Run = QelTest::QelRun;

// All tests share one peer and one profile, and they run in the order they are declared. The first
// needs a peer that has seen no calls yet, and it leaves a linked instance, Network, behind that
// later tests have to allow for.
class TestQelXing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeXingServer> m_server;

    // Both the link and the pop commands open pages, so BROWSER is set for each run made through
    // here.
    Run qel(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("BROWSER", m_dir.filePath("browser"));
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_dir.filePath("profile"), arguments, input, environment);
    }
    // Gives an empty array while the browser has not been called yet, so a contains check then
    // fails in the ordinary way.
    QByteArray opened() const
    {
        QFile file(m_dir.filePath("opened"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<FakeXingServer>(Qel::Test::TlsFile("server.pem"), Qel::Test::TlsFile("server.key"));
        // The phone's country, area and subscriber parts are separated by bars; the look-up later
        // expects them printed as +49-40-1234567.
        m_server->setContacts({QJsonObject{{"id", "u1"},
                                           {"display_name", QString::fromUtf8("Jörg Müller")},
                                           {"business_address", QJsonObject{{"phone", "49|40|1234567"}}}}});
        m_server->setPermalink("u1", "https://www.xing.com/profile/Joerg_Mueller");
        // Written after the peer is created, because only then is its base address known.
        // extraCaBundle makes qel accept the peer's test certificate.
        QVERIFY(QelTest::WriteProfile(m_dir.filePath("profile"),
                                      "[http]\nextraCaBundle=" QEL_TEST_TLS_DIR "/ca.pem\n[xing]\napiBaseUrl="
                                          + m_server->baseUrl().toString().toUtf8() + "\nconsumerKey="
                                          + FakeXingServer::ConsumerKey + "\nconsumerSecret="
                                          + FakeXingServer::ConsumerSecret + "\n"));
        QVERIFY(QelTest::WriteStandInBrowser(m_dir.filePath("browser"), m_dir.filePath("opened")));
    }
    void cleanupTestCase() { m_server.reset(); }

    void linkThenLookUpSearchAndPop()
    {
        const Run added = qel({"add", "Xing", "--name", "Network"});
        QCOMPARE(added.status, 0);
        const QString guid = added.out.trimmed();

        // Not linked yet: asked, but nothing comes back and nothing reaches the peer.
        QCOMPARE(qel({"search", "Müller", "--name-only"}).out, QString());
        // An unlinked instance has to be left out before any request is made, not after a refusal
        // by the peer.
        QVERIFY(m_server->calls().isEmpty());

        // The run gets as far as the grant address, which is both printed and opened in the
        // browser, and fails only once the PIN is used. The search after it shows that the
        // instance is still not linked.
        const Run wrong = qel({"link", guid}, "0000\n");
        QCOMPARE(wrong.status, 1);
        QVERIFY2(wrong.out.contains("qel: grant access at ") && wrong.out.contains("oauth_token=RT"), qPrintable(wrong.out));
        QVERIFY2(wrong.err.contains("XING"), qPrintable(wrong.err));
        QVERIFY(opened().contains("oauth_token=RT"));
        QVERIFY(!QelTest::ProfileBytes(m_dir.filePath("profile")).contains("ATS"));
        QCOMPARE(qel({"search", "Müller", "--name-only"}).out, QString());

        // The same instance is linked after the failed try, so a wrong PIN must not leave it
        // unusable.
        const Run linked = qel({"link", guid}, "4711\n");
        QVERIFY2(linked.status == 0, qPrintable(linked.out + linked.err));
        QVERIFY2(linked.out.contains("qel: linked to Ann Lee"), qPrintable(linked.out));
        const QByteArray profile = QelTest::ProfileBytes(m_dir.filePath("profile"));
        // The quotes around AT keep the check from matching those two letters inside some other
        // text.
        QVERIFY(!profile.contains("ATS") && !profile.contains("\"AT\""));

        // The caller's number is matched as a plain term against the entries' text.
        const Run lookup = qel({"lookup", "1234567"});
        QVERIFY2(lookup.status == 0, qPrintable(lookup.out + lookup.err));
        // The query is only the last part of the stored 49|40|1234567, so a number without country
        // and area code is enough to match.
        QVERIFY2(lookup.out.contains("Jörg Müller") && lookup.out.contains("+49-40-1234567"), qPrintable(lookup.out));
        // The lower-case query has to find "Müller", so case is ignored for the umlaut's word too.
        const Run search = qel({"search", "müller", "--name-only"});
        QCOMPARE(search.out, QString::fromUtf8("Jörg Müller\n"));
        const Run popped = qel({"pop", "1234567", "--index", "1"});
        QVERIFY2(popped.status == 0, qPrintable(popped.out + popped.err));
        // Checked with contains, because the link runs above sent their grant addresses to the
        // same browser file.
        QVERIFY2(opened().contains("https://www.xing.com/profile/Joerg_Mueller"), opened().constData());
        // Runs last so that it covers the requests of linking as well as those of the searches.
        for (const FakeXingServer::Call &call : m_server->calls())
            QVERIFY2(call.signatureValid, call.path.constData());
    }

    // Without a PIN (an empty line, or standard input closed) link stores nothing and
    // says why; a closed input never becomes a file qel opened.
    void linkWithoutAPin()
    {
        const QString guid = qel({"add", "Xing", "--name", "No PIN"}).out.trimmed();
        QVERIFY(!guid.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("BROWSER", m_dir.filePath("browser"));
        const Run empty = qel({"link", guid}, "\n");
        // Stream 0 is standard input. POSIX gives a newly opened file the lowest free descriptor,
        // so with 0 closed a file qel opens could land there and be read as the PIN. The message
        // expected below shows that the closed input was noticed instead.
        const Run closed = QelTest::RunQelWithClosedStream(QStringLiteral(QEL_BINARY), m_dir.filePath("profile"),
                                                           {"link", guid}, 0, environment);
        for (const Run &run : {empty, closed}) {
            QCOMPARE(run.status, 1);
            QVERIFY2(run.err.contains("no PIN on standard input"), qPrintable(run.err));
        }
        // Network, linked by the first test, would answer this search with Jörg Müller. --source
        // limits it to the instance under test.
        QCOMPARE(qel({"search", "Müller", "--name-only", "--source", guid}).out, QString()); // still not linked
        QCOMPARE(qel({"remove", guid}).status, 0);
    }

    void linkIsOnlyForXingInstances()
    {
        const QString guid = qel({"add", "OS X Contacts"}).out.trimmed();
        const Run refused = qel({"link", guid}, "4711\n");
        // Status 2 marks a command that does not fit the instance, as opposed to the 1 of a link
        // that was tried and failed.
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.contains("link is for Xing instances"), qPrintable(refused.err));
    }

    // The XING API is https only: a plain base never carries a token, and link says why.
    void linkRefusesAPlainApiBase()
    {
        const QString plainProfile = m_dir.filePath("plain-profile");
        // Only the scheme differs from the working base; host and port are still the peer's.
        QUrl base = m_server->baseUrl();
        base.setScheme("http");
        QVERIFY(QelTest::WriteProfile(plainProfile, "[xing]\napiBaseUrl=" + base.toString().toUtf8() + "\nconsumerKey="
                                                        + FakeXingServer::ConsumerKey + "\nconsumerSecret="
                                                        + FakeXingServer::ConsumerSecret + "\n"));
        // This test needs its own profile, so it cannot go through qel(), which is bound to the
        // shared one.
        const auto run = [&](const QStringList &arguments, const QByteArray &input = {}) {
            return QelTest::RunQel(QStringLiteral(QEL_BINARY), plainProfile, arguments, input);
        };
        const QString guid = run({"add", "Xing"}).out.trimmed();
        // The peer already counts the calls of earlier tests, so the check compares with this
        // number and not with zero.
        const qsizetype before = m_server->calls().size();
        const Run refused = run({"link", guid}, "4711\n");
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains("[xing] apiBaseUrl") && refused.err.contains("https only"), qPrintable(refused.err));
        QCOMPARE(m_server->calls().size(), before);
    }
};

QTEST_GUILESS_MAIN(TestQelXing)
#include "test_QelXing.moc"

// The whole road from the reference host to a SugarCRM server: the built `qel` adds an
// instance, is given its settings and its password, and looks a caller up against a
// local fake SugarCRM server.

#include "FakeSugarServer.h"
#include "RawHttpServer.h"
#include "tests/support/QelProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Qel::Test::FakeSugarServer;

using Run = QelTest::QelRun;

// Runs the built qel against servers inside this process: first a fake SugarCRM that answers, then
// one that stays silent. The commands of a test build on each other through the profile on disk,
// add printing the guid that set, show and remove need. Both tests share that profile, so the
// instance the first one adds is still there in the second, although its server has gone.
class TestQelSugarCRM : public QObject
{
    Q_OBJECT

    QTemporaryDir m_profile;

    // The input is what set --secret reads from standard input; other commands get none.
    Run qel(const QStringList &arguments, const QByteArray &input = {})
    {
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile.path(), arguments, input);
    }

private slots:
    void lookupFromTheReferenceHost()
    {
        QVERIFY(m_profile.isValid());
        FakeSugarServer server;
        server.setAccount(QStringLiteral("ann"), QStringLiteral("pa55-Word!"));
        // The contact and the account below have the same number, which is why one look-up has to
        // report two contacts.
        server.addRecord("Contacts", {"c-1", {{"first_name", "Anna"}, {"last_name", "Berg"},
                                              {"phone_work", "+49 89 1234567"}, {"email1", "anna@example.com"}}});
        server.addRecord("Accounts", {"a-1", {{"name", "Acme"}, {"phone_office", "+49 89 1234567"}}});

        const Run added = qel({"add", "SugarCRM"});
        QCOMPARE(added.status, 0);
        const QString guid = added.out.trimmed();
        // Checked early because every later command is addressed by this text; anything else on
        // standard output would break them.
        QVERIFY2(QRegularExpression("^[0-9a-f-]{36}$").match(guid).hasMatch(), qPrintable(added.out + added.err));
        QCOMPARE(qel({"set", guid, "QelIntegrationUsername=ann",
                      "QelIntegrationURL=" + server.url(QStringLiteral("/sugar/")).toString()})
                     .status,
                 0);
        const Run secret = qel({"set", guid, "--secret", "QelIntegrationPassword"}, "pa55-Word!\n");
        QVERIFY2(secret.status == 0, qPrintable(secret.err));

        // The look-up loads the SugarCRM module, and none of what views, ODBC or the lamp need.
        const QelTest::LoadedRun traced =
            QelTest::RunQelTracingLoads(QStringLiteral(QEL_BINARY), m_profile.path(), {"lookup", "1234567"});
        const Run found = traced.run;
        QVERIFY2(found.status == 0, qPrintable(found.out + found.err));
        QVERIFY2(traced.objects.contains("libqelsugarcrm.so"), qPrintable(traced.objects.join(' ')));
        // Gives back those of the listed libraries that were loaded, so an empty list is the
        // wanted result. A new dependency that pulls one of them into a plain look-up fails here.
        const QStringList unwanted = QelTest::LoadedAmong(
            traced.objects, {"libQt6Widgets", "libQt6UiTools", "libodbc", "libhidapi", "libqelviews", "libqelodbc"});
        QVERIFY2(unwanted.isEmpty(), qPrintable(unwanted.join(' ')));
        QVERIFY2(found.out.contains("Anna Berg"), qPrintable(found.out));
        QVERIFY(found.out.contains("+49 89 1234567"));
        QVERIFY2(found.err.contains("2 contact(s)"), qPrintable(found.err));
        // One login serves all four queries; a second login in the list would mean that the
        // session was not reused.
        QCOMPARE(server.methods(),
                 (QStringList{"login", "get_entry_list", "get_entry_list", "get_entry_list", "get_entry_list"}));

        // The password went over the wire as its digest only, and is kept nowhere in the profile.
        for (const auto &call : server.calls())
            QVERIFY(!call.body.contains("pa55-Word!"));
        QVERIFY(!QelTest::ProfileBytes(m_profile.path()).contains("pa55-Word!"));
        // Showing the instance must not reveal the password either.
        QVERIFY(!qel({"show", guid}).out.contains("pa55-Word!"));

        // A number nobody has, asked of a server that answers, gives 1; the next test gets 3
        // because an instance stays silent.
        const Run wrong = qel({"lookup", "555 0000 999"});
        QCOMPARE(wrong.status, 1);
    }

    void instancesBehindASilentOneAreNamedSoAndOtherTypesAnswer()
    {
        Qel::Test::RawHttpServer silent{QByteArray()};
        QStringList guids;
        // The order counts: the instance added first is asked first, and the second waits behind
        // it because both are of the same type.
        for (const char *name : {"CRM at work", "CRM at home"}) {
            const Run added = qel({"add", "SugarCRM", "--name", name});
            QCOMPARE(added.status, 0);
            guids.append(added.out.trimmed());
            QCOMPARE(qel({"set", guids.last(), "QelIntegrationUsername=ann", "QelIntegrationURL=" + silent.url("/").toString()})
                         .status,
                     0);
            QCOMPARE(qel({"set", guids.last(), "--secret", "QelIntegrationPassword"}, "pw\n").status, 0);
        }
        const Run run = qel({"lookup", "1234567", "--timeout", "1"});
        QCOMPARE(run.status, 3); // nothing found, and not every instance answered
        // With a limit of 1 s the first is reported as not answering, while the second is reported
        // as never started, so the user can tell which one is at fault.
        QVERIFY2(run.err.contains("qel: no answer from CRM at work (SugarCRM, " + guids[0] + ") within 1 s"), qPrintable(run.err));
        QVERIFY2(run.err.contains("qel: CRM at home (SugarCRM, " + guids[1] + ") did not start: queued behind CRM at work"),
                 qPrintable(run.err));
        // Another type is not held back: the address book names the caller while both
        // CRM instances are silent, at once with --first.
        QVERIFY(QDir().mkpath(m_profile.filePath("addressbook")));
        QFile card(m_profile.filePath("addressbook/ann.vcf"));
        QVERIFY(card.open(QIODevice::WriteOnly));
        card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nFN:Ann Lee\r\nTEL:+49 89 1234567\r\nEND:VCARD\r\n");
        // Closing writes the card out before the next qel process reads the folder.
        card.close();
        const Run book = qel({"add", "OS X Contacts"});
        QCOMPARE(book.status, 0);
        const Run named = qel({"lookup", "+49 89 1234567", "--timeout", "1"});
        // The CRM instances are as silent as before, but one contact found is enough for 0 where
        // the earlier run gave 3.
        QCOMPARE(named.status, 0);
        QVERIFY2(named.out.contains("Ann Lee"), qPrintable(named.out + named.err));
        QVERIFY2(named.err.contains("qel: CRM at home (SugarCRM, " + guids[1] + ") did not start: queued behind CRM at work"),
                 qPrintable(named.err));
        // The first answer has to end the run, and --name-only leaves just the name on standard
        // output.
        const Run first = qel({"lookup", "+49 89 1234567", "--first", "--name-only", "--timeout", "5"});
        QCOMPARE(first.status, 0);
        QCOMPARE(first.out, QString("Ann Lee\n"));
        // Takes away the three instances added here, which also checks that remove succeeds for
        // both types.
        for (const QString &guid : guids + QStringList{book.out.trimmed()})
            QCOMPARE(qel({"remove", guid}).status, 0);
    }
};

QTEST_GUILESS_MAIN(TestQelSugarCRM)
#include "test_QelSugarCRM.moc"

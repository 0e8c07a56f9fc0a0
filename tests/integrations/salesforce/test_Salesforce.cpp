// The Salesforce client, integration and view against a local peer speaking the
// partner API's real shapes.

#include "integrations/BuiltInIntegrations.h"
#include "integrations/salesforce/SalesForceIntegration.h"
#include "integrations/salesforce/SalesForceView.h"
#include "integrations/salesforce/SalesforceClient.h"

#include "core/IntegrationSettings.h"
#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "platform/FailureReport.h"
#include "platform/SystemLog.h"

#include "FakeSalesforceServer.h"
#include "RawHttpServer.h"
#include "tests/support/RecordingDelegate.h"
#include "tests/support/TestServices.h"

#include <QLineEdit>
#include <QMutex>
#include <QTest>
#include <thread>
#include <QLabel>
#include <QThread>

using namespace Qel;
using Qel::Test::FakeSalesforceServer;
using Qel::Test::TlsFile;

namespace {

using Record = FakeSalesforceServer::Record;

// Runs the Salesforce client and integration against a local peer that keeps the calls it
// receives, so a test can check what came back and also what was sent, or that nothing was. init()
// points the login URL at that peer and fills it with records that each stand for one filter rule.
// Synchronous searches return their contacts; searches through QelIntegrationsHandler deliver them
// to this recorder, and a test waits until RequestTracker calls the request finished before it
// reads them. Failures travel another way, as an alert or a log line.
class Recorder : public ContactResultDelegate
{
public:
    // One call of the delegate. The thread is kept only to be compared with the main thread.
    struct Delivery
    {
        QStringList names;
        QString identifier, source, instance;
        QThread *thread;
    };
    // An absent list is recorded like an empty one, as a delivery without names, so a test that
    // expects no delivery must look at the number of entries. The names are gathered before the
    // lock is taken, which keeps the locked part down to the append.
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &integrationUUID) override
    {
        QStringList names;
        for (const Contact &c : contacts.value_or(QList<Contact>()))
            names.append(c.ContactStr());
        QMutexLocker lock(&mutex);
        deliveries.append({names, identifier, source, integrationUUID, QThread::currentThread()});
    }
    // Returns a copy made under the lock, so a caller can walk through it while further deliveries
    // arrive.
    QList<Delivery> all()
    {
        QMutexLocker lock(&mutex);
        return deliveries;
    }
    QMutex mutex;
    QList<Delivery> deliveries;
};

// Makes an absent result and an empty one look the same. Where the difference matters, a test
// compares with std::nullopt itself.
QStringList names(const std::optional<QList<Contact>> &contacts)
{
    QStringList out;
    for (const Contact &c : contacts.value_or(QList<Contact>()))
        out.append(c.ContactStr());
    return out;
}

} // namespace

// Each test and data row has a server and a profile of its own, so an empty calls() means that
// this very test sent nothing, not even a login.
class TestSalesforce : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSalesforceServer> m_server;
    std::unique_ptr<QelTest::TestServices> m_profile;
    // Filled by the hook that init() installs. Alerts are shown on the main thread, where the
    // tests read this list too, so it has no lock.
    QStringList m_alerts;

    // An instance as it stands in the list of integrations: type name and id only. Credentials and
    // the enabled flag are stored under the id, by configure().
    QVariantMap entry(const QString &guid) const
    {
        return {{Keys::QelIntegrationName, "Salesforce"}, {Keys::QelIntegrationID, guid}};
    }
    // Password and token are stored apart and sent as one: "s3cret" and "TOKEN" reach the peer as
    // "s3cretTOKEN", which the peer accepts by default. A test gets a failed login by changing
    // just the password.
    void configure(const QString &guid, const QString &password = "s3cret", const QString &token = "TOKEN",
                   bool enabled = true)
    {
        IntegrationSettings(*m_profile->services)
            .Write(guid, {{Keys::QelIntegrationName, "SF " + guid},
                          {Keys::QelIntegrationUsername, "ann@example.com"},
                          {Keys::QelIntegrationPassword, password},
                          {Keys::QelIntegrationSecurityToken, token},
                          {Keys::QelIntegrationEnabled, enabled}});
    }
    // The last call of that operation wins, so after several searches this is the latest. Without
    // such a call the text is null, which no check of its beginning or end can match.
    QString lastText(const char *operation) const
    {
        QString text;
        for (const auto &call : m_server->calls())
            if (call.operation == QLatin1String(operation))
                text = call.text;
        return text;
    }

private slots:
    void init()
    {
        // The server comes first because the configuration below takes its URL.
        m_server = std::make_unique<FakeSalesforceServer>();
        InstallationConfig config;
        config.Set("salesforce", "loginUrl", m_server->loginUrl().toString());
        m_profile = std::make_unique<QelTest::TestServices>(QelTest::TestServices::InMemory, config);
        m_alerts.clear();
        m_profile->services->alert = [this](const QString &, const QString &message) { m_alerts.append(message); };
        // Ann is the complete record, with the awkward values in it: a Salutation that is null, an
        // Account that is a nested record with a percent sign in its name, a quote in her own
        // name, and phone numbers with blanks.
        m_server->addRecord({"Contact", "0031t00000AbCdEAAZ",
                             {{"Salutation", {}, true},
                              {"Name", "Ann O'Brien"},
                              {"Account", {}, false, "Acme 50% Off"},
                              {"Phone", "+44 1632 960001"},
                              {"MobilePhone", "07700 900001"},
                              {"MailingCity", "Brightwater"}}});
        // Pat's phones are present but empty, so she has no usable number and must be dropped from
        // results. The lead further down is the reverse: a number but no name.
        m_server->addRecord({"Contact", "0031t00000NoPhoNEZZ", {{"Name", "Phoneless Pat"}, {"Phone", ""}, {"MobilePhone", ""}}});
        m_server->addRecord({"Account", "0011t00000AcCouNTAA", {{"Name", "Acme Anvils"}, {"Phone", "+44 1632 960099"}}});
        m_server->addRecord({"Lead", "00Q1t00000NoNaMeAA", {{"Name", ""}, {"Phone", "+44 1632 960055"}}});
    }
    void cleanup()
    {
        // The reverse order of init(): the profile, whose configuration names the server, goes
        // before the server does.
        m_profile.reset();
        m_server.reset();
    }

    void typeAnswers()
    {
        const SalesForceIntegration sf;
        QCOMPARE(sf.TypeIntegrationName(), QString("Salesforce"));
        // This question is answered with the text "YES", while TypeAddressbookIntegration below
        // answers with a bool; the two have to agree.
        QCOMPARE(sf.TypeIntegrationIsAddressBook(), QString("YES"));
        QVERIFY(sf.TypeAddressbookIntegration() && sf.TypeMultipleInstances() && !sf.TypeIsBeta());
        QCOMPARE(sf.TypeIntegrationVersion(), QString("2.4.0.0"));
        QVERIFY(!sf.TypeIntegrationImage().isNull());
    }

    // What a record's field holds, through safeStringCheck: a null marker is "", a
    // missing field stays missing, a nested record is no text.
    void safeStringCheckOfEachKindOfValue()
    {
        SalesforceRecord record;
        record.fields.insert("Name", QString("Ann"));
        record.fields.insert("Phone", SalesforceRecord::Null{});
        // The nested record can stay empty: its kind, not its content, is what makes it no text.
        record.fields.insert("Account", std::make_shared<SalesforceRecord>());
        QCOMPARE(SalesForceIntegration::safeStringCheck(record, "Name"), QString("Ann"));
        QCOMPARE(SalesForceIntegration::safeStringCheck(record, "Phone"), QString(""));
        // QCOMPARE does not tell an empty QString from a null one. This line does, and so
        // separates the null marker from the missing field checked next.
        QVERIFY(!SalesForceIntegration::safeStringCheck(record, "Phone").isNull());
        QVERIFY(SalesForceIntegration::safeStringCheck(record, "Email").isNull());
        QVERIFY(SalesForceIntegration::safeStringCheck(record, "Account").isNull());
    }

    // Both searches need the security token stored (an empty one counts); without it
    // nothing is sent. The number look-up and the pop take it as empty.
    void searchesRefuseAnAbsentToken()
    {
        // Written without configure(), which would always store a token; here the key must be
        // absent. The stored password already ends in the token, so the number look-up, which adds
        // nothing to it, can still log in.
        IntegrationSettings(*m_profile->services)
            .Write("g1", {{Keys::QelIntegrationName, "SF"}, {Keys::QelIntegrationUsername, "ann@example.com"},
                          {Keys::QelIntegrationPassword, "s3cretTOKEN"}, {Keys::QelIntegrationEnabled, true}});
        SalesForceIntegration sf;
        QVERIFY(!sf.GetContactsBySearchTerm("Acme", entry("g1"), "g1"));
        // Must stand before the number look-up, which does send calls.
        QVERIFY(m_server->calls().isEmpty());
        QVERIFY(sf.GetContactsByTelephoneNumber("+44 1632", entry("g1"), "g1"));
        QCOMPARE(m_server->calls().first().password, QString("s3cretTOKEN"));
    }

    // A contact without a stored id gets a fresh 36-character one: the pop goes on,
    // with its first 33 characters as the record's path.
    void popOfAContactWithoutAStoredId()
    {
        configure("g1");
        SalesForceIntegration sf;
        sf.PopContact(Contact(), "g1");
        QCOMPARE(m_profile->opened().size(), 1);
        // The slash and 33 characters: the last three of the id are cut off, 36 - 3. A stored id
        // of 18 characters is cut in the same way to 15, see popOpensTheRecordPage.
        QCOMPARE(m_profile->opened().first().path().size(), 1 + 33);
    }

    // The alert of a failed search is shown on the main thread.
    void theAlertRunsOnTheMainThread()
    {
        configure("g1", "wrong");
        QThread *shownOn = nullptr;
        // Takes the place of the hook from init(), as this test asks for the thread and not for
        // the message.
        m_profile->services->alert = [&](const QString &, const QString &) { shownOn = QThread::currentThread(); };
        SalesForceIntegration sf;
        std::thread worker([&] { sf.GetContactsBySearchTerm("Acme", entry("g1"), "g1"); });
        // join() holds up the main thread until the search is over. A search that waited for its
        // alert to be shown there would never return, so the alert has to be queued.
        worker.join();
        // Runs the event loop, which is what lets the queued alert be shown.
        QTRY_VERIFY_WITH_TIMEOUT(shownOn != nullptr, 5000);
        QCOMPARE(shownOn, QThread::currentThread());
    }

    // The same text is escaped for two languages. SOSL, used by the search call, has * and ? as
    // wildcards and many operators; a SOQL LIKE, used by the query call, has % and _. So in
    // O'B%_*" the quotes are escaped in both, the * only for SOSL, and the % and _ only for SOQL.
    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sosl");
        QTest::addColumn<QString>("soql");
        QTest::newRow("phone") << "+44 (1632)" << "\\+44 \\(1632\\)" << "+44 (1632)";
        QTest::newRow("quotes and wildcards") << "O'B%_*\"" << "O\\'B%_\\*\\\"" << "O\\'B\\%\\_*\\\"";
        QTest::newRow("operators") << "a&b|!{}[]^~:-\\" << "a\\&b\\|\\!\\{\\}\\[\\]\\^\\~\\:\\-\\\\" << "a&b|!{}[]^~:-\\\\";
        // Control characters go through the SOSL escape unchanged, while the SOQL one writes them
        // as a backslash and a letter.
        QTest::newRow("controls") << "a\nb\tc\r" << "a\nb\tc\r" << "a\\nb\\tc\\r";
        QTest::newRow("question mark") << "who?" << "who\\?" << "who?";
    }
    void escaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, sosl);
        QFETCH(QString, soql);
        QCOMPARE(EscapeSOSL(text), sosl);
        QCOMPARE(EscapeSOQLLike(text), soql);
    }

    void clientReadsTheRealShapes()
    {
        SalesforceClient client;
        QString error;
        QVERIFY(!client.isLoggedIn());
        // The client takes password and token already joined; putting them together is the
        // integration's part.
        QVERIFY2(client.login("ann@example.com", "s3cretTOKEN", error), qPrintable(error));
        // After the login the client talks to the URL that the answer named and no longer to the
        // login URL; the search call below is checked for the same path.
        QCOMPARE(client.serverUrl().path(), QString("/services/Soap/u/30.0/00Dx0000000ORG"));
        const auto records = client.search("FIND {Ann*} IN ALL FIELDS RETURNING Contact (Id, Name) LIMIT 20", error);
        QVERIFY2(records, qPrintable(error));
        QCOMPARE(records->size(), 1);
        const SalesforceRecord &ann = *records->first();
        QCOMPARE(ann.type, QString("Contact"));
        QCOMPARE(ann.Id, QString("0031t00000AbCdEAAZ"));
        QVERIFY(ann.isNull("Salutation"));
        QCOMPARE(ann.text("Name"), QString("Ann O'Brien"));
        // Kept in a local variable because get_if returns a pointer into it; the value must live
        // as long as the pointer is used.
        const SalesforceRecord::Value accountValue = ann.fields.value("Account");
        const auto *account = std::get_if<std::shared_ptr<SalesforceRecord>>(&accountValue);
        QVERIFY(account && *account);
        QCOMPARE((*account)->text("Name"), QString("Acme 50% Off"));
        QVERIFY(ann.text("Account").isNull()); // a nested record is not a text
        // No match is a list of size 0 and not a failure.
        QCOMPARE(client.search("FIND {nobody*} IN ALL FIELDS RETURNING Contact (Id) LIMIT 20", error)->size(), 0);

        const auto calls = m_server->calls();
        // The header's value is two quote characters, an empty string in quotes, and not an empty
        // header.
        QCOMPARE(calls.first().soapAction, QByteArray("\"\""));
        QCOMPARE(calls.first().contentType, QByteArray("text/xml; charset=utf-8"));
        // The login carries no session id, since it is the call that fetches one; the search after
        // it sends the one received.
        QVERIFY(calls.first().sessionId.isEmpty());
        QCOMPARE(calls.at(1).path, QByteArray("/services/Soap/u/30.0/00Dx0000000ORG")); // the login's server URL
        QCOMPARE(calls.at(1).sessionId, QString(FakeSalesforceServer::SessionId));

        // NA30-api.salesforce.com gives na30: lower case, without the domain and without "-api". A
        // host without "-api" loses only the domain, as eu12 shows.
        QCOMPARE(SalesforceClient::InstanceAbbreviation(QUrl("https://NA30-api.salesforce.com/services/Soap/u/30.0/x")),
                 QString("na30"));
        QCOMPARE(SalesforceClient::InstanceAbbreviation(QUrl("https://eu12.salesforce.com/")), QString("eu12"));
    }

    void failuresAreReadable_data()
    {
        QTest::addColumn<bool>("unprefixed");
        QTest::newRow("faultcode with its prefix") << false;
        QTest::newRow("faultcode without a prefix") << true;
    }
    // Both forms of the fault code must lead to the same message, so the peer's switch is the only
    // difference between the rows.
    void failuresAreReadable()
    {
        QFETCH(bool, unprefixed);
        if (unprefixed)
            m_server->unprefixedFaults();
        SalesforceClient client;
        QString error;
        QVERIFY(!client.login("ann@example.com", "wrong", error));
        QCOMPARE(error, QString("INVALID_LOGIN: Invalid username, password, security token; or user locked out."));

        // An answer that is not SOAP at all. The message gives the status and the URL and leaves
        // the HTML out.
        Qel::Test::RawHttpServer html(Qel::Test::RawHttpServer::response(502, "<html><body>Bad gateway"));
        InstallationConfig config;
        config.Set("salesforce", "loginUrl", html.url("/services/Soap/u/30.0").toString());
        m_profile->services->config = config;
        // A new client for each URL, made after the configuration has changed.
        SalesforceClient broken;
        QVERIFY(!broken.login("ann@example.com", "s3cretTOKEN", error));
        QCOMPARE(error, "HTTP 502 from " + html.url("/services/Soap/u/30.0").toString());
        // Nobody listens at this URL. The wording then comes from the network layer, so only the
        // presence of a text is checked.
        config.Set("salesforce", "loginUrl", Qel::Test::RawHttpServer::urlWithoutServer().toString());
        m_profile->services->config = config;
        SalesforceClient unreachable;
        QVERIFY(!unreachable.login("ann@example.com", "s3cretTOKEN", error));
        QVERIFY2(!error.isEmpty(), "a transport failure is described");
    }

    void numberLookup_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("found");
        // The limit counts characters as typed, blanks included: "1632" has four and is refused,
        // "1632 " has five and is searched, and the blank stays in the query as {1632 *}.
        QTest::newRow("4 characters: nothing, nothing sent") << "1632" << QStringList();
        QTest::newRow("5 characters: searched") << "1632 " << QStringList{"Ann O'Brien", "Acme Anvils"}; // no nameless lead
    }
    void numberLookup()
    {
        QFETCH(QString, number);
        QFETCH(QStringList, found);
        configure("g1");
        SalesForceIntegration sf;
        const auto contacts = sf.GetContactsByTelephoneNumber(number, entry("g1"), "g1");
        QCOMPARE(names(contacts), found);
        if (found.isEmpty()) {
            // Refused before the login, so there is no call of any kind.
            QVERIFY(m_server->calls().isEmpty());
            return;
        }
        // One search covers three kinds of record, each with its own list of fields. The field
        // lists are compared as text, so a change of order shows up here too.
        QVERIFY(lastText("search").startsWith("FIND {1632 *} IN PHONE FIELDS RETURNING Account (Id, Name, Phone), Contact "
                                              "(Id, Salutation, Name, Account.Name, Phone, MobilePhone, MailingCity), Lead "
                                              "(Id, Name, Phone) LIMIT 20"));
        const Contact &ann = contacts->first();
        QCOMPARE(ann.ID(), QString("0031t00000AbCdEAAZ"));
        QCOMPARE(ann.TelephoneNumberOne(), QString("+44 1632 960001"));
        QCOMPARE(ann.TelephoneNumberTwo(), QString("07700 900001"));
        QCOMPARE(ann.Town(), QString("Brightwater"));
        // The number that was searched for, with its blank, and not one of the contact's own
        // numbers.
        QCOMPARE(ann.DisplayTel(), QString("1632 "));
        QCOMPARE(ann.ForeignKey(), QString("Salesforce"));
        QCOMPARE(ann.INTERNALIntegrationUUID(), QString("g1"));
        QCOMPARE(m_server->calls().first().password, QString("s3cretTOKEN"));
    }

    void emptyTokenSendsThePasswordAlone()
    {
        // The peer now expects the password alone, so the login succeeds only if the empty token
        // adds nothing. The token is stored as an empty text here, which the term search accepts,
        // unlike an absent one.
        m_server->setAccount("ann@example.com", "s3cret");
        configure("g1", "s3cret", "");
        SalesForceIntegration sf;
        QCOMPARE(names(sf.GetContactsBySearchTerm("Acme", entry("g1"), "g1")), QStringList{"Acme Anvils"});
        QCOMPARE(m_server->calls().first().password, QString("s3cret"));
    }

    void synchronousSearchSkipsWhatItMust()
    {
        configure("g1");
        SalesForceIntegration sf;
        // Pat's two phones are present and empty; the lead has no name; the account has no mobile.
        QCOMPARE(names(sf.GetContactsBySearchTerm("a", entry("g1"), "g1")), QStringList());
        QCOMPARE(names(sf.GetContactsBySearchTerm("P", entry("g1"), "g1")), QStringList()); // one character
        // The lead's number matches this term too, but it is left out for want of a name.
        QCOMPARE(names(sf.GetContactsBySearchTerm("+44 1632", entry("g1"), "g1")), (QStringList{"Ann O'Brien", "Acme Anvils"}));
        // The plus of the term is escaped, while the star that the search adds at the end is not,
        // since it is meant as a wildcard.
        QVERIFY(lastText("search").startsWith("FIND {\\+44 1632*} IN ALL FIELDS"));
        // The synchronous search's Lead list is its own, and the whole search says LIMIT 20.
        QVERIFY2(lastText("search").endsWith("Lead (Id, Salutation, Name, Company, Phone, City, Email) LIMIT 20"),
                 qPrintable(lastText("search")));
        // The peer knows this record, but without a usable number no contact remains, and the
        // result is then absent and not an empty list. names() would hide that, hence the direct
        // comparison.
        QVERIFY(sf.GetContactsBySearchTerm("Phoneless", entry("g1"), "g1") == std::nullopt);
    }

    void asynchronousSearchThroughTheHandler_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("pattern"); // in the query; null: nothing sent
        QTest::addColumn<QStringList>("delivered");
        // The pattern has a percent sign before, between and after the characters, and blanks are
        // dropped: "Ann O" becomes %A%n%n%O%. That is why the digits 1632960001 further down find
        // +44 1632 960001.
        QTest::newRow("a blank between") << "Ann O" << "%A%n%n%O%" << QStringList{"Ann O'Brien"};
        QTest::newRow("quote and percent literally") << "O'Brien" << "%O%\\'%B%r%i%e%n%" << QStringList{"Ann O'Brien"};
        // The typed percent sign is escaped and the separators are not: 5, 0 and \% with a plain %
        // around each give %5%0%\%%. It matches the name of Ann's account.
        QTest::newRow("percent matches itself") << "50%" << "%5%0%\\%%" << QStringList{"Ann O'Brien"};
        QTest::newRow("digits find spaced numbers") << "1632960001" << "%1%6%3%2%9%6%0%0%0%1%" << QStringList{"Ann O'Brien"};
        // The query is sent and matches Pat, who has no number, so nothing is left to deliver.
        QTest::newRow("zero usable: no delivery") << "Phoneless" << "%P%h%o%n%e%l%e%s%s%" << QStringList();
        QTest::newRow("blanks only: nothing") << "   " << QString() << QStringList();
        QTest::newRow("one character: nothing") << "A" << QString() << QStringList();
        // Code points, not UTF-16 units: one emoji is one character, a pair stays whole.
        QTest::newRow("one emoji: nothing") << QString::fromUtf8("😀") << QString() << QStringList();
        QTest::newRow("an emoji and a letter") << QString::fromUtf8("😀n") << QString::fromUtf8("%😀%n%") << QStringList();
        QTest::newRow("only what XML cannot carry: nothing") << QString("\x01\x02") << QString() << QStringList();
    }
    void asynchronousSearchThroughTheHandler()
    {
        QFETCH(QString, term);
        QFETCH(QString, pattern);
        QFETCH(QStringList, delivered);
        configure("g1");
        // The handler finds its instances through this list, so the list is stored before the
        // handler is made.
        m_profile->preferences().setValue(Keys::QelIntegrations, QVariantList{entry("g1")});
        QelIntegrationsHandler handler(QStringList{"softphone"}, BuiltInIntegrations);
        Recorder recorder;
        handler.FindIntegrationsWithGeneralSearchTerm(term, "all", "req-1", &recorder);
        // The waiting macro also runs the event loop, which the delivery on the main thread
        // depends on.
        QTRY_VERIFY_WITH_TIMEOUT(RequestTracker::IsFinished("req-1"), 10000);
        // Runs what is still queued for this thread, so that a late or second delivery is counted
        // below.
        QCoreApplication::processEvents();
        if (pattern.isNull()) {
            QVERIFY(m_server->calls().isEmpty());
        } else {
            QVERIFY2(lastText("query").contains("Name LIKE '" + pattern + "'"), qPrintable(lastText("query")));
            QVERIFY(lastText("query").startsWith("SELECT Id, Salutation, Name, Account.Name, Phone, MobilePhone, "
                                                 "MailingCity FROM Contact WHERE "));
            QVERIFY2(lastText("query").contains("Salutation LIKE '" + pattern + "' OR "), qPrintable(lastText("query")));
            QVERIFY2(lastText("query").endsWith(" LIMIT 20"), qPrintable(lastText("query")));
        }
        if (delivered.isEmpty()) {
            // No usable contact means no delivery at all, not one with an empty list.
            QVERIFY(recorder.all().isEmpty());
        } else {
            QCOMPARE(recorder.all().size(), 1);
            QCOMPARE(recorder.all().first().names, delivered);
            QCOMPARE(recorder.all().first().thread, QThread::currentThread()); // the main thread
            QCOMPARE(recorder.all().first().source, QString("Salesforce"));
        }
        // Finding nothing, or refusing a term, is no failure and shows no alert.
        QVERIFY(m_alerts.isEmpty());
    }

    void aSkippedSearchIsReportedNotDelivered()
    {
        SalesForceIntegration salesforce;
        QelTest::HearingDelegate hearing;
        // No settings are stored for g1: a skipped search is reported without them.
        salesforce.AsyncSkipSearch("g1", "req-late", &hearing, "queued behind a slow request of the same type for 30 s");
        // Nothing found is never delivered, a skipped search neither; the host hears why.
        QCOMPARE(hearing.heard(), QStringList{"failure req-late g1: queued behind a slow request of the same type for 30 s"});
    }

    void twoInstancesAtOnceEachUnderItsOwnIdentifiers()
    {
        configure("g1");
        configure("g2");
        m_profile->preferences().setValue(Keys::QelIntegrations, QVariantList{entry("g1"), entry("g2")});
        QelIntegrationsHandler handler(QStringList{"softphone"}, BuiltInIntegrations);
        Recorder recorder;
        // The id takes the place of "all" and limits the search to one instance. Both terms lead
        // to Ann, the first by her name and the second by her town, so each request has something
        // to deliver.
        handler.FindIntegrationsWithGeneralSearchTerm("Ann", "g1", "req-a", &recorder);
        handler.FindIntegrationsWithGeneralSearchTerm("Brightwater", "g2", "req-b", &recorder);
        QTRY_VERIFY_WITH_TIMEOUT(RequestTracker::IsFinished("req-a") && RequestTracker::IsFinished("req-b"), 10000);
        QCoreApplication::processEvents();
        // A set, because either request may finish first. A pair such as req-a/g2 would show that
        // the two had been mixed up.
        QSet<QString> pairs;
        for (const auto &d : recorder.all())
            pairs.insert(d.identifier + "/" + d.instance);
        QCOMPARE(pairs, (QSet<QString>{"req-a/g1", "req-b/g2"}));
    }

    void aWrongPasswordAlertsOncePerSearch()
    {
        configure("g1", "wrong");
        m_profile->preferences().setValue(Keys::QelIntegrations, QVariantList{entry("g1")});
        QelIntegrationsHandler handler(QStringList{"softphone"}, BuiltInIntegrations);
        Recorder recorder;
        handler.FindIntegrationsWithGeneralSearchTerm("Ann", "all", "req-1", &recorder);
        handler.FindIntegrationContactsByTelephoneNumber("+44 1632", "req-2", &recorder);
        QTRY_VERIFY_WITH_TIMEOUT(RequestTracker::IsFinished("req-1") && RequestTracker::IsFinished("req-2"), 10000);
        // The alerts are queued and may come after the requests have finished, hence the second
        // wait. Two searches of different kinds give two alerts, one for each.
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 2, 5000);
        QCOMPARE(m_alerts.first(), QString("INVALID_LOGIN: Invalid username, password, security token; or user locked out."));
        QVERIFY(recorder.all().isEmpty());

        // Called directly and not through the handler, the number look-up reports the same failure
        // as a log line that begins with "SF - " and returns nothing.
        SalesForceIntegration sf;
        SystemLog::Capture log;
        QVERIFY(!sf.GetContactsByTelephoneNumber("+44 1632", entry("g1"), "g1"));
        QCOMPARE(log.lines(), QStringList{"SF - INVALID_LOGIN: Invalid username, password, security token; or user locked out."});
    }

    // A login over https whose answer names a plain server: the session id would
    // travel in clear, so the login fails (with the reason, as any failed login) and
    // the plain server hears nothing. A login the user pointed at http may go on in http.
    void aLoginOverTlsNeverHandsTheSessionToPlainHttp()
    {
        FakeSalesforceServer tls(std::chrono::milliseconds(0), TlsFile("server.pem"), TlsFile("server.key"));
        QUrl plain = m_server->loginUrl();
        plain.setPath(QStringLiteral("/services/Soap/u/30.0/00Dx0000000ORG"));
        // The TLS peer answers the login, but names the plain peer as the server to go on with.
        tls.setServerUrl(plain);
        m_profile->services->config.Set("salesforce", "loginUrl", tls.loginUrl().toString());
        // Without this the test certificate would be refused and the login would fail before its
        // answer is read, which is another failure than the one meant here.
        m_profile->services->config.extraCaBundle = TlsFile("ca.pem");
        configure("g1");
        SalesForceIntegration sf;
        QVERIFY(!sf.GetContactsBySearchTerm("Acme", entry("g1"), "g1"));
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 1, 5000);
        QCOMPARE(m_alerts.first(), QString("the login answer names a server that is not https"));
        SystemLog::Capture log;
        QVERIFY(!sf.GetContactsByTelephoneNumber("+44 1632", entry("g1"), "g1"));
        QCOMPARE(log.lines(), QStringList{"SF - the login answer names a server that is not https"});
        // Two searches made two logins and nothing more: each stopped at the login answer.
        QCOMPARE(tls.operations(), (QStringList{"login", "login"}));
        QVERIFY(m_server->calls().isEmpty());

        // The plain login the user chose names a plain server: that stays possible.
        m_profile->services->config.Set("salesforce", "loginUrl", m_server->loginUrl().toString());
        // The same integration object as above: the changed login URL counts from the very next
        // search.
        QCOMPARE(names(sf.GetContactsBySearchTerm("Acme", entry("g1"), "g1")), QStringList{"Acme Anvils"});
    }

    // Every query says LIMIT 20; an answer with more is cut there, with one line and
    // the instance's reason.
    void anAnswerPastTheQueryLimitIsCut()
    {
        // Numbers 0 to 24, padded to three digits in the id, so that the 25 ids are distinct and
        // of equal length.
        for (int i = 0; i < 25; ++i)
            m_server->addRecord({"Account", QStringLiteral("001x0000000Flood%1").arg(i, 3, 10, QLatin1Char('0')),
                                 {{"Name", QStringLiteral("Flood %1").arg(i)}, {"Phone", "+44 20 7946 0000"}}});
        configure("g1");
        SalesForceIntegration sf;
        SystemLog::Capture log;
        // Open before the search and still open when Noted() is read, as it is the scope under
        // which the reason is noted.
        FailureReport::Scope scope("g1", "r1");
        const auto contacts = sf.GetContactsBySearchTerm("Flood", entry("g1"), "g1");
        QVERIFY(contacts);
        // Of the 25 records 20 remain. The cut is at the end, so the first one is still Flood 0.
        QCOMPARE(contacts->size(), 20);
        QCOMPARE(contacts->first().ContactStr(), QString("Flood 0"));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains("25 records"), qPrintable(log.lines().first()));
        QVERIFY2(FailureReport::Noted().contains("25 records"), qPrintable(FailureReport::Noted()));
    }

    void popOpensTheRecordPage()
    {
        configure("g1", "s3cret", "TOKEN", false); // pop does not look at the flag
        SalesForceIntegration sf;
        Contact contact;
        contact.setID("0031t00000AbCdEAAZ");
        sf.PopContact(contact, "g1");
        QCOMPARE(m_profile->opened().size(), 1);
        const QUrl page = m_profile->opened().first();
        QCOMPARE(page.scheme(), QString("https"));
        QCOMPARE(page.host(), QString("127.0.0.1.salesforce.com"));
        QCOMPARE(page.path(), QString("/0031t00000AbCdE"));
        // Two pops follow that must open nothing, one for an id that is too short and one for a
        // login that fails. The count of 1 is still that of the first pop.
        Contact tooShort;
        tooShort.setID("abc");
        sf.PopContact(tooShort, "g1");
        configure("g2", "wrong");
        sf.PopContact(contact, "g2"); // no login: nothing opened
        QCOMPARE(m_profile->opened().size(), 1);
    }

    void viewOfANewInstance()
    {
        SalesForceIntegration sf;
        const auto view = sf.GetSettingsView("g9", true);
        // Callers hold the view by its general type, so the cast checks that it is the one with
        // the token field.
        QVERIFY(dynamic_cast<SalesForceView *>(view.get()));
        view->view();
        QCOMPARE(view->IntegrationNameBox()->text(), QString("Salesforce Integration"));
        QCOMPARE(view->control<QLabel>("SecurityTokenLbl")->text(), QString("Security Token"));
        // Saving replaces what was stored: a key of the host's own does not survive it.
        m_profile->preferences().setValue("g9", QVariantMap{{"HostKey", "gone"}});
        QVERIFY(view->SaveButtonClick());
        const auto stored = IntegrationSettings(*m_profile->services).Read("g9");
        QCOMPARE(stored->value(Keys::QelIntegrationSecurityToken).toString(), QString(""));
        // The untouched token box is stored as an empty text and not left out. Both searches rely
        // on that, because they refuse an instance whose token is absent.
        QVERIFY(stored->contains(Keys::QelIntegrationSecurityToken));
        // The token is a secret like the password: Read() returns it, but the plain preferences do
        // not contain it.
        QVERIFY(!m_profile->preferences().value("g9").toMap().contains(Keys::QelIntegrationSecurityToken));
        QVERIFY(!m_profile->preferences().value("g9").toMap().contains("HostKey"));
    }
};

QTEST_MAIN(TestSalesforce)
#include "test_Salesforce.moc"

// The SysAid session, record reader, integration and view against a local peer that
// answers as the SysAid JAX-WS service does.

#include "integrations/sysaid/SA_Login.h"
#include "integrations/sysaid/SysAidIntegration.h"
#include "integrations/sysaid/SysAidView.h"
#include "integrations/sysaid/SysaidSession.h"
#include "integrations/sysaid/XmlParser.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "platform/FailureReport.h"
#include "platform/SystemLog.h"

#include "FakeSysAidServer.h"
#include "tests/support/TestServices.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Qel;
using Qel::Test::FakeSysAidServer;

namespace {

// The one key that ties things together: configure() stores the settings under it, and the
// integration is then asked for the same key.
const QString Guid = QStringLiteral("sysaid-guid");

// With prefixed set, the server answers this user's fields as "ns1:" elements, which the record
// reader has to accept like plain ones.
FakeSysAidServer::User user(const QString &id, const QList<QPair<QString, QString>> &fields, bool prefixed = false)
{
    return {id, fields, prefixed};
}

// An absent result and an empty list both come out as an empty list here, so a caller that cares
// about the difference must look at the optional itself.
QStringList names(const std::optional<QList<Contact>> &contacts)
{
    QStringList out;
    if (contacts)
        for (const Contact &c : *contacts)
            out.append(c.ContactStr());
    return out;
}

// Notes for each delivery only whether there was a list and which source it named. The lock allows
// deliveries to arrive on a thread other than the test's.
class Recorder : public ContactResultDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &,
                                       const QString &source, const QString &) override
    {
        QMutexLocker lock(&mutex);
        deliveries.append({contacts.has_value(), source});
    }
    QMutex mutex;
    QList<QPair<bool, QString>> deliveries;
};

} // namespace

class TestSysAid : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    std::unique_ptr<FakeSysAidServer> m_server;

    // The integration name here differs from the "Help desk" that configure() stores, so the entry
    // passed in and the stored settings can be told apart.
    QVariantMap entry() const { return {{Keys::QelIntegrationName, "SysAid"}, {Keys::QelIntegrationID, Guid}}; }
    // Needs init() to have run, since it writes into the current profile and takes the address
    // from the running server. The default password is the one the successful sessions below use;
    // passing another makes the login fail.
    void configure(bool enabled = true, const QString &password = QStringLiteral("s3cret"))
    {
        IntegrationSettings(*m_profile->services)
            .Write(Guid, {{Keys::QelIntegrationName, "Help desk"},
                          {Keys::QelIntegrationUsername, "agent"},
                          {Keys::QelIntegrationPassword, password},
                          {Keys::QelIntegrationAccountId, "acme"},
                          {Keys::QelIntegrationAccountURL, m_server->url("/sysaid/").toString()},
                          {Keys::QelIntegrationEnabled, enabled}});
    }

private slots:
    // Runs before every test function and every data row, so recorded calls start from none and no
    // settings are left from an earlier row.
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        m_server = std::make_unique<FakeSysAidServer>();
        // Ann has every field filled, including email and company, so that contactsFromUsers() can
        // show that those two do not reach the contact.
        m_server->addUser(user("u-ann", {{"firstName", "Ann"}, {"lastName", "Lee"}, {"userName", "ann"},
                                         {"phone", "+44 1632 960001"}, {"cellphone", "07700 900001"},
                                         {"email", "ann@example.com"}, {"company", "Acme"}}));
        // The last name holds a quote, angle brackets and an ampersand, and the fields are sent
        // prefixed. This makes the user the test case for query quoting, XML escaping and prefix
        // handling at once.
        m_server->addUser(user("u-obrien", {{"firstName", "Siobhan"}, {"lastName", "O'Brien <&> Co"},
                                            {"userName", "sob"}, {"phone", "+353 1 555 0101"}},
                               true));
        // Has neither first nor last name, which forces the fallback to the user name, and only a
        // mobile number, so only the cellphone condition can find it.
        m_server->addUser(user("u-ops", {{"userName", "ops-desk"}, {"cellphone", "0170 555 0102"}}));
    }
    // Takes things down in the reverse order of init(): the server first, then the profile.
    void cleanup()
    {
        m_server.reset();
        m_profile.reset();
    }

    void typeAnswers()
    {
        const SysAidIntegration sysaid;
        // Asks through the base class, so the answers checked are the ones a caller holding only a
        // QelIntegration gets.
        const QelIntegration &asked = sysaid;
        QCOMPARE(asked.TypeIntegrationName(), QString("SysAid"));
        QVERIFY(asked.TypeAddressbookIntegration());
        QVERIFY(asked.TypeMultipleInstances());
        QVERIFY(asked.TypeIsBeta());
        // This is a text answer, separate from TypeAddressbookIntegration() above: one says "NO"
        // while the other is true.
        QCOMPARE(asked.TypeIntegrationIsAddressBook(), QString("NO"));
        QCOMPARE(asked.TypeIntegrationVersion(), QString("2.5.0.0"));
        QVERIFY(!asked.TypeIntegrationImage().isNull());
    }

    void accountUrlLosesOneTrailingSlash_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        QTest::newRow("none") << "https://desk.example.com" << "https://desk.example.com";
        QTest::newRow("one") << "https://desk.example.com/" << "https://desk.example.com";
        // Exactly one slash is removed, not all trailing ones: "//" at the end becomes "/".
        QTest::newRow("two") << "https://desk.example.com//" << "https://desk.example.com/";
        QTest::newRow("empty") << "" << "";
    }
    void accountUrlLosesOneTrailingSlash()
    {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        QCOMPARE(SysaidSession(given, "a", "u", "p").accountURL(), kept);
        if (given.isEmpty()) // no address can be formed: nothing, and no failure
            QVERIFY(!SysaidSession(given, "a", "u", "p").SearchGeneric("ann"));
    }

    void requestsOnTheWire()
    {
        SysaidSession session(m_server->url("/sysaid/").toString(), "acme", "agent", "");
        QVERIFY(!session.login()); // refused: the password differs
        const auto call = m_server->calls().first();
        // The account URL was given as ".../sysaid/". Its last slash is dropped before the service
        // path is appended, so the path has no double slash.
        QCOMPARE(call.path, QByteArray("/sysaid/services/SysaidApiService"));
        QCOMPARE(call.contentType, QByteArray("text/xml; charset=utf-8"));
        QVERIFY(call.wellFormed);
        // Compared byte for byte, so attribute order and spacing matter. The children carry an
        // empty xmlns to step out of the default namespace set on login. The empty password is
        // left out altogether rather than sent as an empty element.
        QCOMPARE(call.body,
                 QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
                            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>"
                            "<login xmlns=\"http://api.ilient.com/\"><accountId xmlns=\"\">acme</accountId>"
                            "<userName xmlns=\"\">agent</userName></login></soap:Body></soap:Envelope>"));

        // A user without values gives an element with no children, but the type attribute and the
        // q1 prefix it refers to must still be there.
        SA_User empty;
        QCOMPARE(SysaidSession::apiSysObj(empty), QString("<apiSysObj xmlns=\"\" xmlns:q1=\"http://api.ilient.com/\" "
                                                         "xsi:type=\"q1:apiSysAidUser\"></apiSysObj>"));
    }

    void searchRunsThreeConditionsAndLoadsEachUser()
    {
        SysaidSession session(m_server->url("/sysaid").toString(), "acme", "agent", "s3cret");
        const auto users = session.SearchGeneric("ann");
        QVERIFY(users);
        // The term is lower case and still finds "Ann Lee". Neither of her numbers contains "ann",
        // so the other two conditions add nothing.
        QCOMPARE(users->size(), 1);
        QCOMPARE(users->first()->value("userName"), QString("ann"));
        // One login serves the whole search. The users found by a condition are loaded before the
        // next condition is sent, which is why the load stands between the first and second query.
        QCOMPARE(m_server->operations(),
                 (QStringList{"login", "executeSelectQuery", "loadByStringId", "executeSelectQuery", "executeSelectQuery"}));
        QCOMPARE(m_server->conditions(), (QStringList{"concat(first_name, ' ', last_name) LIKE '%ann%'",
                                                      "phone LIKE '%ann%'", "cellphone LIKE '%ann%'"}));
        // Index 2 is the load, after the login at 0 and the first query at 1. It must carry the id
        // from that query and the session id from the login.
        const auto load = m_server->calls().at(2);
        QCOMPARE(load.children.value("id"), QString("u-ann"));
        QCOMPARE(load.children.value("sessionId"), QString(FakeSysAidServer::SessionId));
        QVERIFY(load.body.contains("<apiSysObj xmlns=\"\" xmlns:q1=\"http://api.ilient.com/\" "
                                   "xsi:type=\"q1:apiSysAidUser\"></apiSysObj>"));
    }

    // A server listing ever so many ids: each condition loads at most [sysaid] maxUsers.
    void aFloodOfIdsLoadsAtMostMaxUsersPerCondition()
    {
        // All 120 users share one phone number and none has a mobile number. The numbers of the
        // users added by init() do not contain "555 0000", so exactly 120 ids match.
        for (int i = 0; i < 120; ++i)
            m_server->addUser(user(QStringLiteral("u-flood-%1").arg(i),
                                   {{"firstName", "Flood"}, {"lastName", QString::number(i)}, {"phone", "0170 555 0000"}}));
        // Set before the session is created, so the search runs with the lower limit.
        m_profile->services->config.Set("sysaid", "maxUsers", 30);
        SysaidSession session(m_server->url("/sysaid").toString(), "acme", "agent", "s3cret");
        // Both the capture and the scope must be open before the search starts; the notes are read
        // further down while the scope is still alive.
        SystemLog::Capture log;
        FailureReport::Scope scope("g", "r");
        const auto users = session.SearchGeneric("555 0000");
        QVERIFY(users);
        QCOMPARE(users->size(), 30); // only the phone condition matches
        QCOMPARE(m_server->operations().count("loadByStringId"), 30);
        // 120 ids against a limit of 30 leave 90 users out, and that is reported in one line with
        // the total, not once for each user.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains("120 users"), qPrintable(log.lines().first()));
        QVERIFY2(FailureReport::Noted().contains("[sysaid] maxUsers"), qPrintable(FailureReport::Noted()));
    }

    void termsCannotChangeTheQueryOrTheXml()
    {
        SysaidSession session(m_server->url("/").toString(), "acme", "agent", "s3cret");
        const auto users = session.SearchGeneric("O'Brien <&");
        QVERIFY(users);
        // The term has to survive two layers, SQL quoting and XML escaping, and still match the
        // name as stored; a mistake in either would lose this hit.
        QCOMPARE(users->size(), 1);
        QCOMPARE(users->first()->value("lastName"), QString("O'Brien <&> Co")); // its fields were "ns1:" prefixed
        for (const auto &call : m_server->calls())
            QVERIFY2(call.wellFormed, call.body.constData());
        // This is the condition after the server has parsed the XML: the quote is doubled, and the
        // markup characters are back to themselves.
        QCOMPARE(m_server->conditions().first(), QString("concat(first_name, ' ', last_name) LIKE '%O''Brien <&%'"));
        // The same condition as raw bytes. Call 1 is the first query, right after the login, and
        // here the markup characters appear as entities.
        QVERIFY(m_server->calls().at(1).body.contains("LIKE '%O''Brien &lt;&amp;%'"));
    }

    void loginWithoutReturnEndsTheSearch()
    {
        m_server->answerLoginWithoutReturn();
        SysaidSession session(m_server->url("/").toString(), "acme", "agent", "s3cret");
        QVERIFY(!session.SearchGeneric("ann"));
        // Without a session id no query may follow, so the login stays the only operation.
        QCOMPARE(m_server->operations(), QStringList{"login"});
    }

    void recordsRead_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("phones"); // one entry a record; "(absent)" for no phone
        // The prefix on phone is ignored when the field is matched, so "ns1:phone" fills "phone".
        QTest::newRow("the root is return")
            << "<return><ns1:phone>1</ns1:phone><firstName>A</firstName></return>" << QStringList{"1"};
        QTest::newRow("the root is the type") << "<SA_User><phone>2</phone></SA_User>" << QStringList{"2"};
        // Matches are collected at any depth, in document order. An empty element of the type
        // still counts as a record, one in which every field is absent.
        QTest::newRow("elements of the type anywhere")
            << "<list><a><SA_User><phone>3</phone></SA_User></a><SA_User/></list>" << QStringList{"3", "(absent)"};
        QTest::newRow("first child of a name wins") << "<return><phone>4</phone><phone>5</phone></return>"
                                                   << QStringList{"4"};
        QTest::newRow("no element of the type") << "<list><other/></list>" << QStringList();
        QTest::newRow("not XML") << "<return><phone>" << QStringList();
    }
    void recordsRead()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, phones);
        const auto records = XmlParser::fromXml(xml, SA_User());
        // Nothing found is expected as no result at all, not as an empty list; that holds for a
        // document without the type as well as for broken XML.
        QCOMPARE(records.has_value(), !phones.isEmpty());
        QStringList got;
        if (records)
            for (const auto &record : *records)
                got.append(record->value("phone").isNull() ? QString("(absent)") : record->value("phone"));
        QCOMPARE(got, phones);
        // Pins the number of properties known for a user; adding one to the record or dropping one
        // means changing this count.
        QCOMPARE(XmlParser::propertDictionary(SA_User()).size(), 35);
    }

    void findElementByName()
    {
        const auto root = SysaidSession::safeInitWithXMLString(
            "<S:Envelope xmlns:S=\"s\"><S:Body><x:R xmlns:x=\"x\">first</x:R><a><Return>second</Return></a>"
            "</S:Body></S:Envelope>");
        // Must hold before the lines below dereference the root.
        QVERIFY(root);
        // Letter case is ignored, so "return" finds "Return"; in the same way "X:r" finds "x:R"
        // below.
        QCOMPARE(SysaidSession::FindElementByName("return", *root)->textContent(), QString("second"));
        QCOMPARE(SysaidSession::FindElementByName("X:r", *root)->textContent(), QString("first"));
        QVERIFY(!SysaidSession::FindElementByName("R", *root)); // the full name, prefix included
        QVERIFY(!SysaidSession::safeInitWithXMLString("<unclosed>"));
    }

    // --- the integration ---

    void contactsFromUsers_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("expected");
        // The term spans both names: it matches only because first and last name are joined with a
        // space before comparing.
        QTest::newRow("name") << "ann l" << QStringList{"Ann Lee"};
        // The phone condition finds Ann (960001) and Siobhan (0101), then the cellphone condition
        // finds Ann again (900001) and ops-desk (0170). Results are appended in that order and
        // duplicates are kept.
        QTest::newRow("phone and mobile both match: twice")
            << "01" << QStringList{"Ann Lee", "Siobhan O'Brien <&> Co", "Ann Lee", "ops-desk"};
        // "ps" occurs in the user name ops-desk, but user names are not among the searched
        // columns. The row shows that two characters are enough to reach the server.
        QTest::newRow("two characters search") << "ps" << QStringList();
        QTest::newRow("mobile, no name: the user name") << "0170" << QStringList{"ops-desk"};
    }
    void contactsFromUsers()
    {
        QFETCH(QString, term);
        QFETCH(QStringList, expected);
        configure();
        SysAidIntegration sysaid;
        const auto contacts = sysaid.GetContactsBySearchTerm(term, entry(), Guid);
        QCOMPARE(names(contacts), expected);
        // Tells a search that found nothing from one that was never sent; both would give an empty
        // list of names.
        QVERIFY(!m_server->calls().isEmpty());
        if (!contacts)
            return;
        for (const Contact &c : *contacts) {
            QCOMPARE(c.ForeignKey(), QString("SysAid"));
            QCOMPARE(c.INTERNALIntegrationUUID(), Guid);
            // The contact points back at the very integration object that found it, so the address
            // is compared and not just the type.
            QCOMPARE(c.INTERNALIntegrationFoundIn(), &sysaid);
            // Ann's record has both an email address and a company, so these being empty shows
            // they are deliberately not taken over.
            QVERIFY(c.Email().isEmpty() && c.Company().isEmpty());
        }
    }

    void userMapping_data()
    {
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::newRow("first name only: no trailing space") << QVariantMap{{"firstName", "Ann"}, {"lastName", ""}}
                                                            << "Ann" << QString();
        QTest::newRow("no first name element") << QVariantMap{{"lastName", "Lee"}, {"phone", "1"}} << "Lee" << "1";
        // Only the outer white space goes: "\t Ann" and "Lee \t" joined by a space and trimmed
        // give "Ann Lee".
        QTest::newRow("tabs and spaces around") << QVariantMap{{"firstName", "\t Ann"}, {"lastName", "Lee \t"}}
                                               << "Ann Lee" << QString();
        QTest::newRow("no name: the user name") << QVariantMap{{"userName", "desk"}} << "desk" << QString();
    }
    void userMapping()
    {
        QFETCH(QVariantMap, fields);
        QFETCH(QString, name);
        QFETCH(QString, phone);
        SA_User u;
        // Sets just the fields named in the row, so a field left out stays absent instead of
        // becoming empty.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            u.setValue(it.key(), it.value().toString());
        SysAidIntegration sysaid;
        const Contact contact = sysaid.ContactFor(u, Guid);
        QCOMPARE(contact.ContactStr(), name);
        QCOMPARE(contact.TelephoneNumberOne(), phone);
        // QCOMPARE treats a null and an empty string as equal, so the line above would not notice
        // an absent phone turning into an empty one.
        QCOMPARE(contact.TelephoneNumberOne().isNull(), phone.isNull()); // absent stays absent
        // The user name becomes the foreign id, which PopContact() later uses to build the portal
        // address.
        QCOMPARE(contact.ForeignID(), fields.value("userName").toString());
    }

    void nothingWithoutContactingTheServer_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("missing");
        // One character is below the minimum; contactsFromUsers() covers two, the shortest term
        // that is sent.
        QTest::newRow("one character") << "a" << true << "";
        QTest::newRow("disabled") << "ann" << false << "";
        QTest::newRow("no account id") << "ann" << true << Keys::QelIntegrationAccountId;
        QTest::newRow("no password") << "ann" << true << Keys::QelIntegrationPassword;
    }
    void nothingWithoutContactingTheServer()
    {
        QFETCH(QString, term);
        QFETCH(bool, enabled);
        QFETCH(QString, missing);
        configure(enabled);
        // Reads the complete settings, removes one key and writes them back. This tests a key that
        // is absent, as opposed to one stored with an empty value, which the next test covers.
        if (!missing.isEmpty()) {
            QVariantMap settings = *IntegrationSettings(*m_profile->services).Read(Guid);
            settings.remove(missing);
            IntegrationSettings(*m_profile->services).Write(Guid, settings);
        }
        SysAidIntegration sysaid;
        SystemLog::Capture log;
        QVERIFY(!sysaid.GetContactsBySearchTerm(term, entry(), Guid));
        // The lookup by number gives nothing even in the first row, where the instance is enabled
        // and fully configured and the number is Ann's own. It must not contact the server in any
        // row.
        QVERIFY(!sysaid.GetContactsByTelephoneNumber("+44 1632 960001", entry(), Guid));
        QVERIFY(m_server->calls().isEmpty());
        QVERIFY(log.lines().isEmpty());
    }

    void emptySettingsCountAsPresentAndRefusedLoginFindsNothing()
    {
        // The password key exists with an empty value, so the check for missing settings lets it
        // pass. The login goes out, is refused, and no query follows.
        configure(true, QString(""));
        SysAidIntegration sysaid;
        QVERIFY(!sysaid.GetContactsBySearchTerm("ann", entry(), Guid));
        QCOMPARE(m_server->operations(), QStringList{"login"});
        QVERIFY(!m_server->calls().first().children.contains("password")); // empty: left out
    }

    void disabledInstanceDeliversNothingOnce()
    {
        configure(false);
        SysAidIntegration sysaid;
        Recorder recorder;
        sysaid.AsyncGetContactsBySearchTerm("ann", entry(), Guid, "req", &recorder);
        // A disabled instance still has to answer its delegate, once and without a list, so that
        // the caller is not left waiting. The comparison follows the call directly, so the
        // delivery must have happened by the time the call returns.
        QCOMPARE(recorder.deliveries, (QList<QPair<bool, QString>>{{false, "SysAid"}}));
    }

    void popOpensThePortalPage_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("opened");
        // Scheme, host and port are kept while the path "/sysaid/" is dropped. The user name
        // follows the marker in Base64: "ann" becomes "YW5u".
        QTest::newRow("https with port and path") << "https://desk.example.com:8443/sysaid/" << "ann"
                                                  << "https://desk.example.com:8443/index.jsp#/EndUserEdit.jsp?userName=@BASE64@YW5u";
        QTest::newRow("http") << "http://desk.example.com" << "sob.obrien"
                              << "http://desk.example.com/index.jsp#/EndUserEdit.jsp?userName=@BASE64@c29iLm9icmllbg==";
        QTest::newRow("empty user name") << "https://desk.example.com" << ""
                                         << "https://desk.example.com/index.jsp#/EndUserEdit.jsp?userName=@BASE64@";
        // A name that is not pure ASCII leaves nothing after the marker, the same address as for
        // an empty name.
        QTest::newRow("user name beyond ASCII") << "https://desk.example.com" << "jörg"
                                                << "https://desk.example.com/index.jsp#/EndUserEdit.jsp?userName=@BASE64@";
        QTest::newRow("account URL without a scheme: nothing opens") << "desk.example.com" << "ann" << "";
    }
    void popOpensThePortalPage()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, userName);
        QFETCH(QString, opened);
        // Only the account URL is stored; opening the page depends on neither the enabled flag nor
        // the credentials.
        IntegrationSettings(*m_profile->services).Write(Guid, {{Keys::QelIntegrationAccountURL, accountUrl}});
        SysAidIntegration sysaid;
        Contact contact;
        contact.setForeignID(userName);
        sysaid.PopContact(contact, Guid);
        // Runs for every row, so the count of one opened page below also proves that this call
        // opened nothing.
        sysaid.PopContact(contact, QString()); // without a GUID: nothing
        if (opened.isEmpty()) {
            QVERIFY(m_profile->opened().isEmpty());
        } else {
            QCOMPARE(m_profile->opened().size(), 1);
            // Compares the encoded form, so that any change in how the fragment or the "=" padding
            // is escaped shows up.
            QCOMPARE(QString::fromUtf8(m_profile->opened().first().toEncoded()), opened);
        }
        QVERIFY(m_server->calls().isEmpty());
    }

    // --- the settings view ---

    void viewOfANewInstance()
    {
        SysAidIntegration sysaid;
        const auto view = sysaid.GetSettingsView(Guid, true);
        QVERIFY(dynamic_cast<SysAidView *>(view.get()));
        // Called before any control is looked up, here and in the saving test.
        view->view();
        QVERIFY(view->MissingControls().isEmpty());
        QCOMPARE(view->FormTitle()->text(), QString("SysAid"));
        QCOMPARE(view->IntegrationNameBox()->text(), QString("SysAid Integration"));
        QCOMPARE(view->control<QLabel>("AccountIdLbl")->text(), QString("Account Id"));
        QCOMPARE(view->control<QLabel>("AccountURLLbl")->text(), QString("Account Url"));
        QCOMPARE(view->control<QLineEdit>("PasswordBox")->echoMode(), QLineEdit::Password);
        // Nothing is stored under the key yet, so the name box is the only one of the five with a
        // text.
        for (const char *box : {"UsernameBox", "PasswordBox", "AccountIdBox", "AccountURLBox"})
            QVERIFY(view->control<QLineEdit>(box)->text().isEmpty());
    }

    void savingReplacesWithTheFiveTexts()
    {
        // Starts from an entry with a foreign key and the enabled flag, to show which of the two a
        // save keeps.
        IntegrationSettings(*m_profile->services).Write(Guid, {{"Other", "dropped"}, {Keys::QelIntegrationEnabled, true}});
        SysAidIntegration sysaid;
        const auto view = sysaid.GetSettingsView(Guid, false);
        view->view();
        view->control<QLineEdit>("AccountURLBox")->setText("https://desk.example.com/");
        QVERIFY(view->SaveButtonClick());
        const auto stored = IntegrationSettings(*m_profile->services).Read(Guid);
        // The whole map is compared: "Other" is gone, enabled is kept, and untouched boxes are
        // stored as empty texts. The URL keeps its trailing slash, because trimming is left to the
        // session.
        QCOMPARE(*stored, (QVariantMap{{Keys::QelIntegrationName, "SysAid Integration"},
                                       {Keys::QelIntegrationUsername, ""},
                                       {Keys::QelIntegrationPassword, ""},
                                       {Keys::QelIntegrationAccountId, ""},
                                       {Keys::QelIntegrationAccountURL, "https://desk.example.com/"},
                                       {Keys::QelIntegrationEnabled, true}}));
        // Read() above returned the password key, yet the raw preferences must not contain it: the
        // password is held apart from the other settings.
        QVERIFY(!m_profile->preferences().value(Guid).toMap().contains(Keys::QelIntegrationPassword));
    }
};

// The view tests create real widgets, so this needs the full application object and not the core
// one.
QTEST_MAIN(TestSysAid)
#include "test_SysAid.moc"

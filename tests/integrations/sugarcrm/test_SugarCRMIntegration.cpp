/*
 * Runs the SugarCRM integration against a local server that holds records and notes the calls it
 * receives, then checks the contacts returned, the requests sent and the lines logged. The init
 * slot builds a new profile and server with five records before each test function or data row.
 * Most tests then call configure, which stores the server's address and the credentials, and start
 * a lookup. A lookup logs in once, asks the four modules in order and turns the records into
 * contacts. The last tests cover bad addresses, incomplete settings and time limits.
 */
#include "core/IntegrationSettings.h"
#include "core/QelIntegrationsHandler.h"
#include "integrations/BuiltInIntegrations.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "integrations/sugarcrm/SugarCRM.h"
#include "integrations/sugarcrm/SugarCRMIntegration.h"
#include "platform/SystemLog.h"
#include "tests/support/RecordingDelegate.h"
#include "tests/support/TestServices.h"

#include "FakeSugarServer.h"

#include <QMutex>
#include <QTest>
#include <QThread>

using namespace Qel;
using Qel::Test::FakeSugarServer;
using Record = FakeSugarServer::Record;
using Fields = QList<QPair<QString, QString>>;

namespace {

// Ties the two halves of the configuration together: it is the ID in the preferences entry and the
// key under which the settings are stored.
const QString Guid = QStringLiteral("5d1c1e0e-0000-4000-8000-00000000sugar");
// The password the server accepts. Tests that need a refused login pass a different one.
const QString Password = QStringLiteral("s3cret");

// The number is stored as written. The records mix forms such as "+49 89 1234567" and "089
// 1234567", which both contain the "1234567" that the lookups search for.
Record person(const QString &id, const QString &first, const QString &last, const QString &phoneWork)
{
    return {id, {{"first_name", first}, {"last_name", last}, {"phone_work", phoneWork}}};
}

// No value and an empty list both come out as an empty list, so a test that cares about the
// difference has to check the optional itself.
QStringList contactNames(const std::optional<QList<Contact>> &contacts)
{
    QStringList names;
    if (contacts)
        for (const Contact &contact : *contacts)
            names.append(contact.ContactStr());
    return names;
}

} // namespace

// Most tests call the integration directly and get the result back on their own thread. The lookup
// through the handler is the one that crosses to another thread.
class TestSugarCRMIntegration : public QObject
{
    Q_OBJECT

    std::unique_ptr<QelTest::TestServices> m_profile;
    std::unique_ptr<FakeSugarServer> m_server;

    // Holds just the type's name and the ID. The user name, password, address and enabled flag are
    // stored separately under Guid, so passing this entry to a lookup does not configure anything.
    QVariantMap entry() const
    {
        return {{Keys::QelIntegrationName, QStringLiteral("SugarCRM")}, {Keys::QelIntegrationID, Guid}};
    }
    // Needs both the profile and the server to exist, since it writes into the one and takes the
    // address from the other. Call it again after replacing the profile, because the settings went
    // with the old one.
    void configure(bool enabled = true, const QString &password = Password)
    {
        m_profile->preferences().setValue(Keys::QelIntegrations, QVariantList{entry()});
        IntegrationSettings(*m_profile->services)
            .Write(Guid, {{Keys::QelIntegrationName, QStringLiteral("CRM")},
                          {Keys::QelIntegrationUsername, QStringLiteral("admin")},
                          {Keys::QelIntegrationPassword, password},
                          {Keys::QelIntegrationURL, m_server->url(QStringLiteral("/crm/")).toString()},
                          {Keys::QelIntegrationEnabled, enabled}});
    }
    // A fresh profile with `config`, configured, and a server whose get_entry_list
    // answers wait `delay`.
    void slowEntryLists(const InstallationConfig &config, std::chrono::milliseconds delay)
    {
        // A plain assignment would build the new profile first and destroy the old one afterwards,
        // which would leave the new profile without current Services. Hence the explicit reset.
        m_profile.reset(); // the old profile's end resets the current Services
        m_profile = std::make_unique<QelTest::TestServices>(QelTest::TestServices::InMemory, config);
        // Delays this one method, so the login still answers at once and the time limits are spent
        // on the module queries.
        m_server->delayMethod("get_entry_list", delay);
        configure();
    }
    // Leaves out the login, so index 0 is the first module asked and the last element is the last
    // one.
    QList<FakeSugarServer::Call> entryListCalls() const
    {
        QList<FakeSugarServer::Call> calls;
        for (const auto &call : m_server->calls())
            if (call.method == QLatin1String("get_entry_list"))
                calls.append(call);
        return calls;
    }

private slots:
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        m_server = std::make_unique<FakeSugarServer>();
        // One record in each of the four modules contains "1234567". Otto's number does not, so a
        // lookup that returned him would show that the query did not filter.
        m_server->addRecord("Contacts", person("c-1", "Anna", "Berg", "+49 89 1234567"));
        m_server->addRecord("Leads", person("l-1", "Lena", "Lead", "089 1234567"));
        m_server->addRecord("Employees", person("e-1", "Emil", "Staff", "+49 89 1234567-0"));
        m_server->addRecord("Accounts", {"a-1", {{"name", "Acme"}, {"phone_office", "+49 89 1234567"}}});
        m_server->addRecord("Contacts", person("c-2", "Otto", "Other", "+1 555 0100"));
    }
    void cleanup()
    {
        m_server.reset();
        m_profile.reset();
    }

    void typeLevelAnswers()
    {
        const SugarCRMIntegration integration;
        // Asking through a const reference to the base class checks that the overrides are reached
        // from the interface, with no instance configured.
        const QelIntegration &asked = integration;
        QCOMPARE(asked.TypeIntegrationName(), QStringLiteral("SugarCRM"));
        QVERIFY(asked.TypeAddressbookIntegration());
        QVERIFY(asked.TypeMultipleInstances());
        QVERIFY(!asked.TypeIsBeta());
        QCOMPARE(asked.TypeIntegrationIsAddressBook(), QStringLiteral("NO"));
        QCOMPARE(asked.TypeIntegrationVersion(), QStringLiteral("2.5.0.0"));
        QVERIFY(!asked.TypeIntegrationImage().isNull());
        // This order is the order in which lookups query the modules and return their contacts,
        // and in which PopContact searches for a record. Other tests here depend on it.
        QCOMPARE(integration.sugarModules, (QStringList{"Contacts", "Leads", "Employees", "Accounts"}));
    }

    // Follows a lookup from the handler to the delegate: the thread it arrives on, the origin
    // noted in the contacts, and the requests that produced them.
    void lookupThroughTheHandler()
    {
        configure();
        QelIntegrationsHandler handler(QStringList{"softphone"}, BuiltInIntegrations);
        QVERIFY(handler.GetIntegrationNames().contains("SugarCRM"));
        QelTest::RecordingDelegate delegate;
        SystemLog::Capture log;
        handler.FindIntegrationContactsByTelephoneNumber("1234567", "request-1", &delegate);
        // The result arrives from another thread, so this polls for up to 15 seconds and goes on
        // as soon as one delivery is there.
        QTRY_COMPARE_WITH_TIMEOUT(delegate.taken().size(), 1, 15000);

        const auto delivery = delegate.taken().first();
        QThread *queueThread = nullptr;
        // Finds the queue's thread by running a job on it. The job writes to a local variable by
        // reference, so the wait below must finish before the variable is read or goes out of
        // scope.
        handler.DispatchQueue().async([&queueThread] { queueThread = QThread::currentThread(); });
        QVERIFY(handler.DispatchQueue().waitUntilIdle(std::chrono::seconds(10)));
        QCOMPARE(delivery.thread, queueThread); // delivered on the handler's queue
        QVERIFY(delivery.thread != QThread::currentThread());
        QCOMPARE(delivery.identifier, QStringLiteral("request-1"));
        QCOMPARE(delivery.source, QStringLiteral("SugarCRM"));
        QCOMPARE(delivery.integrationUUID, Guid);
        // The empty fourth name is the account: its record has a "name" but no first or last name,
        // and ContactStr is built from those two.
        QCOMPARE(contactNames(delivery.contacts), (QStringList{"Anna Berg", "Lena Lead", "Emil Staff", ""}));
        const Contact &account = delivery.contacts->at(3);
        QCOMPARE(account.ForeignKey(), QStringLiteral("SugarCRM"));
        QCOMPARE(account.ID(), QStringLiteral("a-1"));
        QCOMPARE(account.INTERNALIntegrationUUID(), Guid);
        // The contact must point to the very object the handler holds, not to another instance of
        // the integration.
        QCOMPARE(account.INTERNALIntegrationFoundIn(), handler.GetSingleIntegration("SugarCRM").get());

        // One login, then the four modules in order, all over one connection.
        QCOMPARE(m_server->methods(),
                 (QStringList{"login", "get_entry_list", "get_entry_list", "get_entry_list", "get_entry_list"}));
        QStringList modules;
        for (const auto &call : entryListCalls()) {
            modules.append(call.params.value("module_name"));
            QCOMPARE(call.params.value("session"), QString(FakeSugarServer::SessionId));
            QCOMPARE(call.params.value("max_results"), QStringLiteral("20"));
            QCOMPARE(call.params.value("offset"), QStringLiteral("0"));
            QCOMPARE(call.params.value("deleted"), QStringLiteral("0"));
            QCOMPARE(call.params.value("order_by"), QStringLiteral(""));
            // The full records come back although no fields are listed. PopContact, by contrast,
            // names the field "id".
            QVERIFY(call.selectFields.isEmpty());
        }
        QCOMPARE(modules, (QStringList{"Contacts", "Leads", "Employees", "Accounts"}));
        QCOMPARE(m_server->calls().first().path, QByteArray("/crm/soap.php"));
        QCOMPARE(m_server->connectionCount(), 1);

        // The password travels only as its digest and is never logged.
        QCOMPARE(m_server->calls().first().params.value("password"), MD5(Password));
        for (const auto &call : m_server->calls())
            QVERIFY(!call.body.contains(Password.toUtf8()));
        // The digest is checked as well as the password, because the digest is what the login
        // request carries.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(Password) && !line.contains(MD5(Password)), qPrintable(line));
    }

    void atMostTwentyPerModule_data()
    {
        QTest::addColumn<bool>("serverHonoursMax");
        QTest::newRow("the server sends 20") << true;
        // In this row the server returns all 25 matches, so the integration itself has to cut the
        // list to 20. In the other row the server applies the limit.
        QTest::newRow("the server sends all 25") << false;
    }
    void atMostTwentyPerModule()
    {
        QFETCH(bool, serverHonoursMax);
        if (!serverHonoursMax)
            m_server->ignoreMaxResults();
        // These numbers share nothing with those from init, so the 20 contacts counted below come
        // from Contacts alone. The names are numbered to show which end of the list is cut.
        for (int i = 0; i < 25; ++i)
            m_server->addRecord("Contacts", person(QStringLiteral("bulk-%1").arg(i), "Bulk", QString::number(i),
                                                   "+49 30 777 888"));
        configure();
        SugarCRMIntegration integration;
        const auto contacts = integration.GetContactsByTelephoneNumber("777 888", entry(), Guid);
        QVERIFY(contacts);
        QCOMPARE(contacts->size(), 20);
        // The cut removes the last five and keeps the server's order, so "Bulk 0" stays first.
        QCOMPARE(contacts->first().ContactStr(), QStringLiteral("Bulk 0"));
    }

    void queryTexts_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accountsQuery");
        // The number goes into the query as typed, with its plus sign and spaces, and is compared
        // with the two phone columns of accounts.
        QTest::newRow("number")
            << true << "+49 89 1234"
            << "( accounts.phone_office LIKE '%+49 89 1234%' OR accounts.phone_alternate LIKE '%+49 89 1234%' )";
        // In plain text the term is O'Br\ien and must be sent as O''Br\\ien; the C++ literals
        // double each backslash once more. A term is compared with 24 account columns, including
        // the phone and address ones.
        QTest::newRow("term with a quote and a backslash")
            << false << "O'Br\\ien"
            << "( accounts.name LIKE '%O''Br\\\\ien%' OR accounts.description LIKE '%O''Br\\\\ien%' OR "
               "accounts.facebook LIKE '%O''Br\\\\ien%' OR accounts.twitter LIKE '%O''Br\\\\ien%' OR "
               "accounts.googleplus LIKE '%O''Br\\\\ien%' OR accounts.account_type LIKE '%O''Br\\\\ien%' OR "
               "accounts.industry LIKE '%O''Br\\\\ien%' OR accounts.phone_fax LIKE '%O''Br\\\\ien%' OR "
               "accounts.phone_office LIKE '%O''Br\\\\ien%' OR accounts.phone_alternate LIKE '%O''Br\\\\ien%' OR "
               "accounts.billing_address_street LIKE '%O''Br\\\\ien%' OR "
               "accounts.billing_address_city LIKE '%O''Br\\\\ien%' OR "
               "accounts.billing_address_state LIKE '%O''Br\\\\ien%' OR "
               "accounts.billing_address_postalcode LIKE '%O''Br\\\\ien%' OR "
               "accounts.billing_address_country LIKE '%O''Br\\\\ien%' OR "
               "accounts.shipping_address_street LIKE '%O''Br\\\\ien%' OR "
               "accounts.shipping_address_city LIKE '%O''Br\\\\ien%' OR "
               "accounts.shipping_address_state LIKE '%O''Br\\\\ien%' OR "
               "accounts.shipping_address_postalcode LIKE '%O''Br\\\\ien%' OR "
               "accounts.shipping_address_country LIKE '%O''Br\\\\ien%' OR accounts.website LIKE '%O''Br\\\\ien%' OR "
               "accounts.ownership LIKE '%O''Br\\\\ien%' OR accounts.sic_code LIKE '%O''Br\\\\ien%' OR "
               "accounts.duns_num LIKE '%O''Br\\\\ien%' )";
    }
    void queryTexts()
    {
        QFETCH(bool, phone);
        QFETCH(QString, text);
        QFETCH(QString, accountsQuery);
        // This record matches both rows, by its number in the first and by its last name in the
        // second. The number also matches records from init, such as Anna's, so the test below
        // looks for this ID among the results instead of expecting a single one.
        m_server->addRecord("Contacts", {"c-quote", {{"last_name", "O'Br\\ien"}, {"phone_work", "+49 89 1234"}}});
        configure();
        SugarCRMIntegration integration;
        const auto contacts = phone ? integration.GetContactsByTelephoneNumber(text, entry(), Guid)
                                    : integration.GetContactsBySearchTerm(text, entry(), Guid);
        QVERIFY(contacts);
        QStringList ids;
        for (const Contact &contact : *contacts)
            ids.append(contact.ID());
        QVERIFY2(ids.contains("c-quote"), qPrintable(ids.join(','))); // the literal reached the server intact
        const auto calls = entryListCalls();
        QCOMPARE(calls.size(), 4);
        // Accounts is the last module asked, so its query is in the last call, and the Contacts
        // query is in the first.
        QCOMPARE(calls.last().params.value("query"), accountsQuery);
        const QString contactsQuery = calls.first().params.value("query");
        // There is one OR fewer than there are columns: 3 stands for 4 phone columns, and 22 for
        // 23 columns searched for a term.
        QCOMPARE(contactsQuery.count(QStringLiteral(" OR ")), phone ? 3 : 22);
    }

    void escapeSQLString_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Anna" << "Anna";
        QTest::newRow("single quote doubled") << "O'Brien" << "O''Brien";
        QTest::newRow("backslash doubled") << "a\\b" << "a\\\\b";
        // The input is the two characters \' and the result is the four characters \\''. If the
        // quote alone were doubled, the backslash could take away the meaning of the first quote
        // and let the second one end the literal.
        QTest::newRow("backslash before quote cannot escape it") << "\\'" << "\\\\''";
        // Percent and underscore pass through unchanged, so in a LIKE pattern they still match any
        // run of characters and any single character.
        QTest::newRow("LIKE wildcards stay wildcards") << "50%_off" << "50%_off";
        QTest::newRow("empty") << "" << "";
    }
    void escapeSQLString()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(EscapeSQLString(value), escaped);
        // SQLQueryForFields is given the raw value and escapes it itself; a caller that escaped
        // first would double the quotes twice. In the expected text %1 is replaced and the percent
        // signs around it remain, so "Anna" gives '%Anna%' and an empty value gives '%%'.
        QCOMPARE(SugarCRMIntegration::SQLQueryForFields({"t.a", "t.b"}, "LIKE", value, "OR"),
                 QStringLiteral("( t.a LIKE '%%1%' OR t.b LIKE '%%1%' )").arg(escaped));
    }

    void nothingAndNoRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("stored");
        // Four characters are too few for a number, and one is too few for a term. The disabled
        // row uses a longer number, so that it is aimed at the flag and not at the length.
        QTest::newRow("4-character number") << "1234" << true << true << true;
        QTest::newRow("1-character term") << "A" << false << true << true;
        QTest::newRow("disabled instance") << "12345" << true << false << true;
        QTest::newRow("no settings stored") << "Anna" << false << true << false;
    }
    void nothingAndNoRequest()
    {
        QFETCH(QString, text);
        QFETCH(bool, phone);
        QFETCH(bool, enabled);
        QFETCH(bool, stored);
        // Without this call nothing is stored under Guid, although the lookup is still given an
        // entry that names it.
        if (stored)
            configure(enabled);
        SugarCRMIntegration integration;
        SystemLog::Capture log;
        const auto contacts = phone ? integration.GetContactsByTelephoneNumber(text, entry(), Guid)
                                    : integration.GetContactsBySearchTerm(text, entry(), Guid);
        // The result is no value rather than an empty list. Nothing is logged either, so these
        // cases are treated as nothing to do and not as errors.
        QVERIFY(!contacts);
        QVERIFY(m_server->calls().isEmpty());
        QVERIFY(log.lines().isEmpty());
    }

    // A refused login ends the lookup before any module is asked, and leaves exactly one line in
    // the log.
    void rejectedLoginGivesNothing()
    {
        configure(true, QStringLiteral("wrong password"));
        SugarCRMIntegration integration;
        SystemLog::Capture log;
        QVERIFY(!integration.GetContactsBySearchTerm("Anna", entry(), Guid));
        QCOMPARE(log.lines(), QStringList{"SugarCRM: failed to log in"});
        QCOMPARE(m_server->methods(), QStringList{"login"});
    }

    void failingModuleDoesNotHideTheOthers()
    {
        // The server does answer for Leads, but with a SOAP fault. That costs the lookup this one
        // module: Employees and Accounts are still asked, and just Lena is missing from the
        // result. A transport failure, tested further down, stops the lookup instead.
        m_server->failModule("Leads");
        configure();
        SugarCRMIntegration integration;
        SystemLog::Capture log;
        const auto contacts = integration.GetContactsByTelephoneNumber("1234567", entry(), Guid);
        QCOMPARE(contactNames(contacts), (QStringList{"Anna Berg", "Emil Staff", ""}));
        QCOMPARE(log.lines(), QStringList{"deserialization error SOAP fault: Operation 'get_entry_lists' is not "
                                          "defined in the WSDL for this service"});
    }

    void recordToContact_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QStringList>("expected"); // ContactStr, One, Two, Three, Town, Street, PostalCode, Email, Web
        // A last name that is present but empty still adds the separating space, giving "Anna ".
        // With no last_name pair at all there is no space, as the final row shows with "New".
        QTest::newRow("first name with empty last name")
            << Fields{{"first_name", "Anna"}, {"last_name", ""}}
            << QStringList{"Anna ", "", "", "", "", "", "", "", ""};
        QTest::newRow("only a last name") << Fields{{"last_name", "Berg"}}
                                          << QStringList{"Berg", "", "", "", "", "", "", "", ""};
        // The first key that is present supplies the number, even if its value is empty. So
        // phone_work wins with "" and phone_office is not used.
        QTest::newRow("empty phone_work beside phone_office")
            << Fields{{"phone_office", "+49 89 1"}, {"phone_work", ""}, {"phone_mobile", "0170 1"}}
            << QStringList{"", "", "0170 1", "", "", "", "", "", ""};
        // The shipping city is preferred to the billing city when both are present. The name
        // "Acme" ends up in neither ContactStr nor Company.
        QTest::newRow("account")
            << Fields{{"name", "Acme"},
                      {"phone_office", "+49 89 2"},
                      {"phone_alternate", "+49 89 3"},
                      {"billing_address_city", "Bonn"},
                      {"shipping_address_city", "Munich"},
                      {"shipping_address_street", "Main St 1"},
                      {"shipping_address_postalcode", "80331"},
                      {"website", "https://acme.example"}}
            << QStringList{"", "+49 89 2", "+49 89 3", "", "Munich", "Main St 1", "80331", "", "https://acme.example"};
        // Employee records use address keys without a billing or shipping prefix, and these fill
        // the same contact fields. The home number goes to the third telephone field.
        QTest::newRow("employee address and e-mail")
            << Fields{{"first_name", "Emil"}, {"last_name", "Staff"}, {"phone_home", "089 4"},
                      {"address_city", "Graz"}, {"address_street", "Ring 2"}, {"address_postalcode", "8010"},
                      {"email1", "emil@example.com"}}
            << QStringList{"Emil Staff", "", "", "089 4", "Graz", "Ring 2", "8010", "emil@example.com", ""};
        QTest::newRow("later pair replaces earlier")
            << Fields{{"first_name", "Old"}, {"first_name", "New"}}
            << QStringList{"New", "", "", "", "", "", "", "", ""};
    }
    void recordToContact()
    {
        QFETCH(Fields, fields);
        QFETCH(QStringList, expected);
        // A list of pairs, not a map, because one row has the same name twice and the order
        // decides which value remains.
        auto pairs = QList<std::shared_ptr<SugarNameValue>>();
        for (const auto &[name, value] : fields) {
            auto pair = std::make_shared<SugarNameValue>();
            pair->setName(name);
            pair->setValue(value);
            pairs.append(pair);
        }
        SugarEntryValue record;
        record.setEntryId(QStringLiteral("rec-1"));
        record.setNameValueList(pairs);
        Contact contact;
        SugarCRMIntegration::SugarEntryToContact(record, contact);
        const QStringList actual{contact.ContactStr(),  contact.TelephoneNumberOne(), contact.TelephoneNumberTwo(),
                                 contact.TelephoneNumberThree(), contact.Town(), contact.Street(),
                                 contact.PostalCode(), contact.Email(), contact.WebAddress()};
        QCOMPARE(actual, expected);
        QCOMPARE(contact.ID(), QStringLiteral("rec-1"));
        // Holds for all rows, including the account.
        QCOMPARE(contact.Company(), QStringLiteral(""));
    }

    // A null string here means that the element was absent, unlike the empty string in the rows
    // above. The null phone_work is dropped and so does not block phone_office, whereas an empty
    // one would.
    void pairsWithoutNameOrValueAreLeftOut()
    {
        QList<std::shared_ptr<SugarNameValue>> pairs;
        for (const auto &[name, value] : QList<QPair<QString, QString>>{
                 {"phone_work", QString()}, {QString(), "orphan"}, {"phone_office", "+49 89 5"}}) {
            auto pair = std::make_shared<SugarNameValue>();
            pair->setName(name);
            pair->setValue(value);
            pairs.append(pair);
        }
        const auto dictionary = SugarCRMIntegration::NameValuesToDictionary(pairs);
        QCOMPARE(dictionary.keys(), QStringList{"phone_office"});
        // so the next key of a list supplies the number
        QCOMPARE(SugarCRMIntegration::AnyValueForKeys({"phone_work", "phone_office"}, dictionary),
                 QStringLiteral("+49 89 5"));
    }

    // The contact carries an ID but no module, so PopContact asks the modules in turn and stops at
    // the first that has the record. For "l-1" that takes two requests. An unknown ID takes four
    // and opens nothing.
    void popOpensTheModuleThatHoldsTheRecord_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("askedModules");
        QTest::addColumn<QString>("opened");
        QTest::newRow("lead") << "l-1" << QStringList{"Contacts", "Leads"}
                              << "index.php?module=Leads&action=DetailView&record=l-1";
        QTest::newRow("unknown id") << "no-such-id" << QStringList{"Contacts", "Leads", "Employees", "Accounts"}
                                    << QString();
    }
    void popOpensTheModuleThatHoldsTheRecord()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, askedModules);
        QFETCH(QString, opened);
        configure(false); // pop does not look at the enabled flag
        SugarCRMIntegration integration;
        Contact contact;
        contact.setID(id);
        integration.PopContact(contact, Guid);

        QStringList asked;
        for (const auto &call : m_server->calls()) {
            if (call.method == QLatin1String("get_entry")) {
                asked.append(call.params.value("module_name"));
                QCOMPARE(call.params.value("id"), id);
                // Whether the record exists is all that matters here, so no field besides the ID
                // is requested.
                QCOMPARE(call.selectFields, QStringList{"id"});
            }
        }
        QCOMPARE(asked, askedModules);
        // The row for the unknown ID passes a null string to say that no address may be opened.
        if (opened.isNull())
            QVERIFY(m_profile->opened().isEmpty());
        else
            QCOMPARE(m_profile->opened(), QList<QUrl>{m_server->url(QStringLiteral("/crm/") + opened)});
    }

    // Constructing a client with an invalid address does not fail. The error appears at the first
    // request, as one logged line and a false result, and the session ID stays null.
    void unparsableBaseUrlFailsAtTheTransport()
    {
        SugarCRM client(QStringLiteral("http://[not a host"));
        QVERIFY(!client.sugarURL().isValid());
        SystemLog::Capture log;
        QVERIFY(!client.loginWithName(QStringLiteral("admin"), Password));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("conn error "), qPrintable(log.lines().first()));
        QVERIFY(client.sessionId().isNull());
    }

    void baseUrlWithAndWithoutTrailingSlash_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("endpointPath");
        QTest::addColumn<QString>("popupPath");
        QTest::newRow("trailing slash keeps the last segment") << "/sugar/crm/" << "/sugar/crm/soap.php"
                                                               << "/sugar/crm/index.php";
        // The script names are resolved as relative URLs, where a last segment without a slash
        // counts as a file name and is replaced. So "/sugar/crm" plus "soap.php" gives
        // "/sugar/soap.php", and an installation below "crm" is reached just with the trailing
        // slash.
        QTest::newRow("no trailing slash replaces it") << "/sugar/crm" << "/sugar/soap.php" << "/sugar/index.php";
    }
    void baseUrlWithAndWithoutTrailingSlash()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, endpointPath);
        QFETCH(QString, popupPath);
        SugarCRM client(m_server->url(basePath).toString());
        QVERIFY(client.loginWithName(QStringLiteral("admin"), Password));
        QCOMPARE(client.sessionId(), QString(FakeSugarServer::SessionId));
        QCOMPARE(m_server->calls().first().path, endpointPath.toUtf8());
        const QUrl popup = client.makePopupURLForModule(QStringLiteral("Contacts"), QStringLiteral("c-1"));
        QCOMPARE(popup.path(), popupPath);
        QCOMPARE(popup.query(), QStringLiteral("module=Contacts&action=DetailView&record=c-1"));
        // Without a module there is no page to open, and the result is an empty URL rather than
        // one with a blank parameter.
        QVERIFY(client.makePopupURLForModule(QString(), QStringLiteral("c-1")).isEmpty());
        QVERIFY(!client.loginWithName(QStringLiteral("admin"), QStringLiteral("wrong")));
        QCOMPARE(client.sessionId(), QString(FakeSugarServer::SessionId)); // a failed login keeps the session
    }

    void addressWithoutSchemeSendsNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("host and path") << "127.0.0.1:%1/crm/";
        // Unlike the numeric address, "localhost:" can be read as a URL scheme, because a scheme
        // must start with a letter. The two rows therefore take different paths through URL
        // parsing and must both be refused.
        QTest::newRow("host name and path") << "localhost:%1/crm/";
        QTest::newRow("http without host") << "http:///crm/";
    }
    void addressWithoutSchemeSendsNothing()
    {
        QFETCH(QString, url);
        configure();
        // Merge changes the address and keeps the other settings from configure. The server's real
        // port is filled in, so a client that guessed the scheme would reach the server and be
        // noticed. The third address has no %1 and is used as it is.
        IntegrationSettings(*m_profile->services)
            .Merge(Guid, {{Keys::QelIntegrationURL, url.contains("%1") ? url.arg(m_server->url().port()) : url}});
        SugarCRMIntegration integration;
        SystemLog::Capture log;
        QVERIFY(!integration.GetContactsByTelephoneNumber("1234567", entry(), Guid));
        QVERIFY(m_server->calls().isEmpty()); // the digest never went out in clear
        // The first line comes from the failed request and the second from the integration, which
        // reports the failed login.
        QCOMPARE(log.lines().size(), 2);
        QVERIFY2(log.lines().first().startsWith("conn error ") && log.lines().first().contains("address"),
                 qPrintable(log.lines().first()));
        QCOMPARE(log.lines().last(), QStringLiteral("SugarCRM: failed to log in"));
    }

    void incompleteSettingsSendNothingAndLogNothing_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("no password") << Keys::QelIntegrationPassword;
        QTest::newRow("no URL") << Keys::QelIntegrationURL;
        QTest::newRow("no user name") << Keys::QelIntegrationUsername;
    }
    void incompleteSettingsSendNothingAndLogNothing()
    {
        QFETCH(QString, missing);
        configure();
        QVariantMap settings = *IntegrationSettings(*m_profile->services).Read(Guid);
        settings.remove(missing);
        // Write replaces the whole stored set, so the removed key is really gone. Merge would
        // leave the old value in place.
        IntegrationSettings(*m_profile->services).Write(Guid, settings);
        SugarCRMIntegration integration;
        SystemLog::Capture log;
        QVERIFY(!integration.GetContactsByTelephoneNumber("1234567", entry(), Guid));
        QVERIFY(!integration.GetContactsBySearchTerm("Anna", entry(), Guid));
        QVERIFY(m_server->calls().isEmpty());
        // An incomplete instance is passed over silently, in contrast to an unusable address,
        // which is logged.
        QVERIFY(log.lines().isEmpty());
    }

    void oneTransportFailureEndsTheOperation()
    {
        InstallationConfig config;
        // This limit applies to a single request. The delay of 2.5 seconds is well above it, so
        // the first module query must time out.
        config.httpTotalTimeoutSeconds = 1;
        slowEntryLists(config, std::chrono::milliseconds(2500));
        SugarCRMIntegration integration;
        SystemLog::Capture log;
        // No module had answered when the lookup ended, so there is no value at all.
        QVERIFY(!integration.GetContactsByTelephoneNumber("1234567", entry(), Guid));
        // The first module timed out; the other three were never sent.
        QCOMPARE(m_server->methods(), (QStringList{"login", "get_entry_list"}));
        QCOMPARE(log.count("conn error "), 1);
    }

    void anOperationEndsByItsDeadline()
    {
        InstallationConfig config;
        // This limit covers all requests of a lookup together. With a delay of 2 seconds one
        // answer fits into it and two do not, since the second would need 4 seconds. Change one of
        // the values and this relation must still hold.
        config.httpOperationTimeoutSeconds = 3; // each request alone may take 30 s
        slowEntryLists(config, std::chrono::milliseconds(2000));
        SugarCRMIntegration integration;
        SystemLog::Capture log;
        // Running out of time does not discard what has already arrived: the result holds the
        // contacts of the modules that answered.
        const auto contacts = integration.GetContactsByTelephoneNumber("1234567", entry(), Guid);
        // Contacts answered by 2 s; Leads was cut off at 3 s; nothing was sent after.
        QCOMPARE(contactNames(contacts), QStringList{"Anna Berg"});
        QCOMPARE(m_server->methods(), (QStringList{"login", "get_entry_list", "get_entry_list"}));
        QCOMPARE(log.count("conn error "), 1);
    }
};

// Creates a GUI application object when Qt's GUI modules are linked, unlike the guiless main of
// the client test.
QTEST_MAIN(TestSugarCRMIntegration)
#include "test_SugarCRMIntegration.moc"

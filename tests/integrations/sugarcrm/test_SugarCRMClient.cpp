// The SugarCRM client's operations against a local peer that answers with the
// fixtures of tests/fixtures/sugarcrm/ and keeps every request it received.

#include "integrations/sugarcrm/SugarCRM.h"
#include "platform/SystemLog.h"

#include "FakeHttpServer.h"
#include "WireFixture.h"
#include "tests/support/TestServices.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>

using namespace Qel;
using Qel::Test::FakeHttpServer;

namespace {

// The method element's name, the first element inside the Body.
QString methodOf(const std::string &body)
{
    // The match is literal: the SOAP-ENV prefix must be used, and the method element must follow
    // the Body tag with nothing in between. Any other body gives an empty name, which the server's
    // handler answers with 404.
    const std::string marker = "<SOAP-ENV:Body><";
    const size_t start = body.find(marker);
    if (start == std::string::npos)
        return {};
    const size_t from = start + marker.size();
    // Stopping at a space or slash keeps attributes and a self-closing slash out of the name, so
    // "<login xmlns=...>" gives "login". If no such character follows, the length is huge and
    // substr cuts it at the end of the body.
    const size_t end = body.find_first_of("> /", from);
    return QString::fromStdString(body.substr(from, end - from));
}

} // namespace

// Answers depend on the method name alone, not on the request's parameters. A test therefore
// learns what the client sent from the recorded bodies, and changes an outcome by swapping a
// fixture.
class TestSugarCRMClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    std::unique_ptr<FakeHttpServer> m_server;
    // Guards m_answers, which a test may change while the server's thread is looking up a fixture.
    QMutex m_mutex;
    QMap<QString, QString> m_answers; // method -> fixture, read by the server's thread

    // Replaces the fixture set in init for this method, from the next request on.
    void answerWith(const QString &method, const QString &fixture)
    {
        QMutexLocker lock(&m_mutex);
        m_answers.insert(method, fixture);
    }

    // Keeps the order in which the server lists its requests. The list is empty if the method was
    // not called, which the search test uses to show that no login took place.
    QList<QByteArray> bodiesOf(const QString &method) const
    {
        QList<QByteArray> bodies;
        for (const auto &request : m_server->requests())
            if (methodOf(request.body.toStdString()) == method)
                bodies.append(request.body);
        return bodies;
    }
    // Returns null when the login fails. QVERIFY cannot be used here because it returns without a
    // value, so the callers check the pointer themselves.
    std::unique_ptr<SugarCRM> loggedInClient()
    {
        auto client = std::make_unique<SugarCRM>(m_server->url(QStringLiteral("/crm/")).toString());
        if (!client->loginWithName(QStringLiteral("admin"), QStringLiteral("password")))
            return nullptr;
        return client;
    }

private slots:
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        // Set without the lock because the handler that reads the map is installed further down.
        m_answers = {{"login", "sugarcrm/login-accepted.xml"},
                     {"get_available_modules", "sugarcrm/get_available_modules-answer.xml"},
                     {"get_module_fields", "sugarcrm/get_module_fields-answer.xml"},
                     {"search_by_module", "sugarcrm/search_by_module-entries.xml"}};
        m_server = std::make_unique<FakeHttpServer>();
        m_server->setHandler([this](const httplib::Request &request, httplib::Response &response) {
            // Held until the answer is complete, so the requests are answered one at a time.
            QMutexLocker lock(&m_mutex);
            const QString fixture = m_answers.value(methodOf(request.body));
            if (fixture.isEmpty()) {
                response.status = 404;
                return;
            }
            const QByteArray body = Test::readFixture(fixture);
            response.set_content(body.toStdString(), "text/xml; charset=UTF-8");
        });
    }
    void cleanup()
    {
        m_server.reset();
        m_profile.reset();
    }

    void availableModules()
    {
        const auto client = loggedInClient();
        QVERIFY(client);
        // Comparing the optional as a whole also fails when the call gives no value, and the order
        // of the modules counts.
        QCOMPARE(client->getAvailableModules(), std::optional<QStringList>({"Home", "Contacts", "Leads", "Accounts"}));
        QCOMPARE(bodiesOf("get_available_modules").size(), 1);
        QEL_COMPARE_WIRE(bodiesOf("get_available_modules").first(), "sugarcrm/get_available_modules-request.xml");
    }

    void moduleFields_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("the module asked for") << "Contacts" << QStringList{"phone_work", "salutation"};
        // Both rows get the same answer, which describes Contacts. Asked for Leads, the client
        // must give no value; the empty name list stands for that.
        QTest::newRow("the answer names another module") << "Leads" << QStringList();
    }
    void moduleFields()
    {
        QFETCH(QString, module);
        QFETCH(QStringList, names);
        const auto client = loggedInClient();
        QVERIFY(client);
        const auto fields = client->getModuleFields(module);
        QCOMPARE(fields.has_value(), !names.isEmpty());
        // Checked before the early return below, so that the request for Leads is verified too.
        // The fixture's name ends in the lower-case module, for example "contacts".
        QEL_COMPARE_WIRE(bodiesOf("get_module_fields").first(),
                         QStringLiteral("sugarcrm/get_module_fields-request-%1.xml").arg(module.toLower()));
        if (!fields)
            return;
        QStringList got;
        for (const auto &field : *fields)
            got.append(field->name());
        QCOMPARE(got, names);
        // Index 1 exists here: the comparison above has already ended the test if the two names
        // did not match.
        const SugarField &salutation = *fields->at(1);
        QCOMPARE(salutation.type(), QString("enum"));
        QCOMPARE(salutation.label(), QString("Salutation:"));
        QCOMPARE(salutation.required(), 1);
        QCOMPARE(salutation.defaultValue(), QString("Ms."));
        QCOMPARE(salutation.options()->size(), 2);
        QCOMPARE(salutation.options()->at(1)->value(), QString("Ms."));
        QCOMPARE(fields->at(0)->defaultValue(), QString("")); // present and empty
    }

    void searchByModuleAuthenticatesInTheRequest()
    {
        SugarCRM client(m_server->url(QStringLiteral("/crm/")).toString());
        // The answer yields two entries under a limit of 20. The later call with a limit of 1
        // receives the same fixture and must keep one.
        const auto entries = client.searchByModule({"Contacts", "Leads"}, QStringLiteral("admin"),
                                                   QStringLiteral("password"), QStringLiteral("Anna"), 0, 20);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 2);
        QCOMPARE(entries->at(0)->entryId(), QString("11111111-aaaa-4aaa-8aaa-000000000001"));
        QCOMPARE(entries->at(1)->nameValueList()->size(), 2);
        QVERIFY(bodiesOf("login").isEmpty()); // no session needed
        QEL_COMPARE_WIRE(bodiesOf("search_by_module").first(), "sugarcrm/search_by_module-request.xml");

        // At most what was asked for, whatever the server sends.
        QCOMPARE(client.searchByModule({"Contacts"}, "admin", "password", "Anna", 0, 1)->size(), 1);

        // The server does not check passwords. It is this fixture, not the word "wrong", that
        // makes the next call fail.
        answerWith("search_by_module", "sugarcrm/search_by_module-invalid-login.xml");
        QVERIFY(!client.searchByModule({"Contacts"}, "admin", "wrong", "Anna", 0, 20));
    }
};

QTEST_GUILESS_MAIN(TestSugarCRMClient)
#include "test_SugarCRMClient.moc"

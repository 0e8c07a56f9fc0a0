/*
 * Checks the SugarCRM messages in both directions without sending anything. For the request side,
 * entities are built by the two helpers, turned into an HTTP request by a connection, and compared
 * with a stored fixture. For the answer side, fixture bytes go through the same kind of connection
 * into typed responses, whose fields are then inspected. The services set up in initTestCase() are
 * shared by the whole run, while each message gets a connection of its own. Much of the checking
 * is about keeping an absent value apart from an empty one.
 */
#include "integrations/sugarcrm/SugarConnection.h"
#include "integrations/sugarcrm/SugarDeserializer.h"
#include "integrations/sugarcrm/SugarGetEntryListRequest.h"
#include "integrations/sugarcrm/SugarGetEntryListResponse.h"
#include "integrations/sugarcrm/SugarLoginRequest.h"
#include "integrations/sugarcrm/SugarLoginResponse.h"
#include "integrations/sugarcrm/SugarSearchByModuleRequest.h"
#include "integrations/sugarcrm/SugarSearchByModuleResponse.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include "WireFixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

// Qt Test keeps the cells of a data table by meta type, so the pointer type has to be declared
// before it can be a column in writtenRequests_data(). The macro must stand at global scope, hence
// the fully qualified name.
Q_DECLARE_METATYPE(std::shared_ptr<Qel::SOAPEntity>)

namespace {

// Returns the base pointer type on purpose: a cell must have exactly the type of its column, and
// the column holds SOAPEntity pointers.
std::shared_ptr<SOAPEntity> loginRequest(const QString &user, const QString &password)
{
    auto auth = std::make_shared<SugarUserAuth>();
    auth->setUserName(user);
    auth->setPassword(password);
    auto login = std::make_shared<SugarLoginRequest>();
    login->setUserAuth(auth);
    return login;
}

// Only the query, the field list and the deleted flag vary between rows. Session, module, offset
// and limit are constants because the fixtures contain them literally; changing one here means
// changing both get_entry_list request fixtures.
std::shared_ptr<SOAPEntity> entryListRequest(const QString &query, const QStringList &fields, bool deleted)
{
    auto request = std::make_shared<SugarGetEntryListRequest>();
    request->setSession(QStringLiteral("SESSION-ID-FIXED"));
    request->setModuleName(QStringLiteral("Contacts"));
    request->setQuery(query);
    request->setOrderBy(QLatin1String(""));
    request->setOffset(0);
    request->setSelectFields(fields);
    request->setMaxResults(20);
    request->setDeleted(deleted);
    return request;
}

} // namespace

class TestSugarMessages : public QObject
{
    Q_OBJECT

    std::unique_ptr<SugarConnection> connection()
    {
        // writtenRequests() expects this same address in the finished request. Every call builds a
        // new connection, so nothing held by one carries over to the next message.
        return SugarConnection::connectionWithURL(QUrl(QStringLiteral("http://127.0.0.1:9/soap.php")),
                                                  SugarDeserializer::deserializer());
    }

    // The answer side of an exchange, for a request of type Request.
    template<class Request, class Response>
    std::shared_ptr<Response> read(const QString &fixture, SOAPError &error)
    {
        // The request class tells the reader which exchange the bytes belong to, so Request and
        // Response must be a matching pair. The connection is a temporary that is gone after this
        // statement; only the entity is kept.
        std::shared_ptr<SOAPEntity> entity =
            connection()->readResponse(SOAPEntityClass::of<Request>(), Test::readFixture(fixture), error);
        // The cast gives null both when nothing was read and when another type was read. The
        // warning below separates the two cases, since the caller sees null either way.
        auto response = std::dynamic_pointer_cast<Response>(entity);
        if (entity && !response)
            qWarning("answer read as another type");
        return response;
    }

private slots:
    // Runs once, before any of the tests, so the services are in place before the first connection
    // is made.
    void initTestCase()
    {
        // Creating the temporary directory can fail; without this check the preferences path below
        // would be built on an invalid directory.
        QVERIFY(m_dir.isValid());
        Services::setCurrent(Services::make(m_dir.filePath(QStringLiteral("prefs.json")), InstallationConfig{}));
    }

    void writtenRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<std::shared_ptr<SOAPEntity>>("message");
        QTest::addColumn<QString>("fixture");
        QTest::newRow("login with nested user_auth")
            << "login" << loginRequest(QStringLiteral("admin"), QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"))
            << "sugarcrm/login-request.xml";
        // The braces give an empty field list, so this row covers a request whose select_fields
        // has no items.
        QTest::newRow("get_entry_list, no select fields, deleted false")
            << "get_entry_list"
            << entryListRequest(QStringLiteral("( contacts.phone_work LIKE '%0891234%' )"), {}, false)
            << "sugarcrm/get_entry_list-request-no-fields.xml";
        // The doubled single quote is already part of the query handed in. The angle brackets,
        // ampersand and double quotes are there to exercise XML escaping, and the umlaut to
        // exercise the encoding of the body.
        QTest::newRow("get_entry_list, two select fields, markup escaped, deleted true")
            << "get_entry_list"
            << entryListRequest(QStringLiteral("( contacts.last_name LIKE '%<O''Brien & \"Söhne\">%' )"),
                                {QStringLiteral("first_name"), QStringLiteral("last_name")}, true)
            << "sugarcrm/get_entry_list-request-two-fields.xml";
    }
    void writtenRequests()
    {
        QFETCH(QString, method);
        QFETCH(std::shared_ptr<SOAPEntity>, message);
        QFETCH(QString, fixture);
        SOAPError error;
        // The capture has to exist before the request is made, otherwise lines logged while
        // writing would be missed.
        SystemLog::Capture log;
        const std::optional<HttpRequest> request = connection()->makeSOAPRequest(method, *message, error);
        // QVERIFY leaves the function on failure, which protects the dereferences of the optional
        // below.
        QVERIFY(request);
        QVERIFY(!error.hasError());
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(request->method, QByteArray("POST"));
        QCOMPARE(request->url, QUrl(QStringLiteral("http://127.0.0.1:9/soap.php")));
        QEL_COMPARE_WIRE(request->body, fixture);
    }

    void loginAnswers_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("resultId");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QStringList>("logLines");
        QTest::newRow("accepted") << "sugarcrm/login-accepted.xml" << "SESSION-ID-FIXED" << "0" << "No Error"
                                  << false << QStringList();
        // A refused login is still a well-formed answer: it carries the id -1 and error number 10
        // inside the record.
        QTest::newRow("rejected") << "sugarcrm/login-rejected.xml" << "-1" << "10"
                                  << "Login attempt failed please check the username and password" << true
                                  << QStringList();
        // The expected text is spelled as UTF-8 bytes while the fixture uses another encoding, so
        // the row passes only if the reader converts it. The hex escape ends at the "l"; a
        // following letter from a to f would be swallowed into the byte.
        QTest::newRow("accepted, sent as ISO-8859-1")
            << "sugarcrm/login-accepted-latin1.xml" << QString::fromUtf8("Sitzung-M\xc3\xbcller") << "0"
            << "No Error" << false << QStringList();
        QTest::newRow("error without number becomes 0, logged once")
            << "sugarcrm/login-error-without-number.xml" << "SESSION-ID-FIXED" << "0" << "No Error" << false
            << QStringList{"empty error number received, setting 0"};
    }
    void loginAnswers()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, resultId);
        QFETCH(QString, number);
        QFETCH(QString, description);
        QFETCH(bool, isError);
        QFETCH(QStringList, logLines);
        SystemLog::Capture log;
        SOAPError error;
        const auto response = read<SugarLoginRequest, SugarLoginResponse>(fixture, error);
        QVERIFY(response);
        // SOAPError stays clear even in the rejected row. Failures reported by the application sit
        // in the record's own error, which is checked separately below.
        QVERIFY(!error.hasError());
        const auto result = response->returnVal();
        QVERIFY(result);
        QCOMPARE(result->resultId(), resultId);
        QVERIFY(result->error());
        QCOMPARE(result->error()->number(), number);
        QCOMPARE(result->error()->descr(), description);
        QCOMPARE(result->error()->isErrorCode(), isError);
        QCOMPARE(log.lines(), logLines);
    }

    void errorNumbers_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("isError");
        QTest::newRow("0") << "0" << false;
        QTest::newRow("20") << "20" << true;
        // An empty number set directly counts as an error. In loginAnswers() a missing number ends
        // up as no error only because reading replaces it with 0 first.
        QTest::newRow("empty") << "" << true;
        // The comparison is on text, not on value: "00" is numerically zero and still an error.
        QTest::newRow("00 is not 0") << "00" << true;
    }
    void errorNumbers()
    {
        QFETCH(QString, number);
        QFETCH(bool, isError);
        SugarError record;
        record.setNumber(number);
        QCOMPARE(record.isErrorCode(), isError);
    }

    void entryListAnswer_data()
    {
        QTest::addColumn<bool>("searchByModule");
        QTest::newRow("get_entry_list") << false;
        QTest::newRow("search_by_module, read with the same result type") << true;
    }
    void entryListAnswer()
    {
        QFETCH(bool, searchByModule);
        SOAPError error;
        // Both responses hand out the same result type, which lets one set of checks serve both
        // operations. The two fixtures must therefore describe the same fields and entries.
        const std::shared_ptr<SugarGetEntryListResult> result =
            searchByModule
            ? read<SugarSearchByModuleRequest, SugarSearchByModuleResponse>("sugarcrm/search_by_module-entries.xml",
                                                                             error)
                  ->returnVal()
            : read<SugarGetEntryListRequest, SugarGetEntryListResponse>("sugarcrm/get_entry_list-entries.xml", error)
                  ->returnVal();
        QVERIFY(result);
        QCOMPARE(result->resultCount(), 2);
        QCOMPARE(result->nextOffset(), 2);
        QVERIFY(result->error() && !result->error()->isErrorCode());

        QVERIFY(result->fieldList() && result->fieldList()->size() == 2);
        const auto firstName = result->fieldList()->at(0);
        QCOMPARE(firstName->name(), QStringLiteral("first_name"));
        QCOMPARE(firstName->required(), 0);
        QVERIFY(firstName->options() && firstName->options()->isEmpty());
        // Null and empty compare equal in QCOMPARE, so the difference between an absent and an
        // empty default needs its own check.
        QVERIFY(!firstName->defaultValue().isNull() && firstName->defaultValue().isEmpty());
        const auto salutation = result->fieldList()->at(1);
        QCOMPARE(salutation->type(), QStringLiteral("enum"));
        QCOMPARE(salutation->label(), QStringLiteral("Salutation:"));
        QCOMPARE(salutation->required(), 1);
        QVERIFY(salutation->options() && salutation->options()->size() == 2);
        QCOMPARE(salutation->options()->at(1)->value(), QStringLiteral("Ms."));
        QCOMPARE(salutation->defaultValue(), QStringLiteral("Ms."));

        QVERIFY(result->entryList() && result->entryList()->size() == 2);
        const auto anna = result->entryList()->at(0);
        QCOMPARE(anna->entryId(), QStringLiteral("11111111-aaaa-4aaa-8aaa-000000000001"));
        QCOMPARE(anna->moduleName(), QStringLiteral("Contacts"));
        QVERIFY(anna->nameValueList() && anna->nameValueList()->size() == 4);
        // Takes a copy of the list, so the indexing below does not depend on what the accessor
        // returned.
        const auto pairs = *anna->nameValueList();
        QCOMPARE(pairs[0]->name(), QStringLiteral("first_name"));
        QCOMPARE(pairs[0]->value(), QStringLiteral("Anna"));
        QCOMPARE(pairs[1]->value(), QString::fromUtf8("O'Brien & S\xc3\xb6hne"));
        QCOMPARE(pairs[2]->value(), QStringLiteral("+49 89 1234-5"));
        QCOMPARE(pairs[3]->name(), QStringLiteral("email1"));
        QVERIFY(!pairs[3]->value().isNull() && pairs[3]->value().isEmpty());

        const auto bob = result->entryList()->at(1);
        QVERIFY(bob->nameValueList() && bob->nameValueList()->size() == 2);
        const auto withoutValue = bob->nameValueList()->at(1);
        QCOMPARE(withoutValue->name(), QStringLiteral("phone_mobile"));
        // Here the value is null, whereas Anna's email1 above is empty but not null.
        QVERIFY(withoutValue->value().isNull());
    }

    void entryListPresenceDecidesBetweenEmptyAndAbsent()
    {
        SOAPError error;
        const auto empty = read<SugarGetEntryListRequest, SugarGetEntryListResponse>(
            "sugarcrm/get_entry_list-empty.xml", error);
        QVERIFY(empty && empty->returnVal());
        // An entry list present without items must give an engaged optional holding an empty list;
        // in the second answer the optional itself is empty.
        QVERIFY(empty->returnVal()->entryList().has_value());
        QVERIFY(empty->returnVal()->entryList()->isEmpty());
        QVERIFY(empty->returnVal()->fieldList() && empty->returnVal()->fieldList()->isEmpty());

        const auto missing = read<SugarGetEntryListRequest, SugarGetEntryListResponse>(
            "sugarcrm/get_entry_list-no-entry-list.xml", error);
        QVERIFY(missing && missing->returnVal());
        QVERIFY(!missing->returnVal()->entryList().has_value());
        QVERIFY(!missing->returnVal()->fieldList().has_value());
        QCOMPARE(missing->returnVal()->error()->number(), QStringLiteral("11"));
        QVERIFY(missing->returnVal()->error()->isErrorCode());
    }

private:
    // Removes its directory on destruction. The preferences path given to the services lies inside
    // it, so it is a member and lasts as long as the test object.
    QTemporaryDir m_dir;
};

// No widgets are involved, so a core application is enough. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSugarMessages)
#include "test_SugarMessages.moc"

/*
 * Runs SugarConnection against local HTTP servers and pins down the bytes it sends and how each
 * outcome is reported. A call serializes the request, posts it, parses the answer and accepts it
 * only if its type is the one registered for that request type; the HTTP status plays no part. A
 * failure gives a false result and one log line, while the SOAPError is filled only for some
 * causes, so the tests check the two separately. Services must be installed by initTestCase()
 * before any exchange.
 */
#include "integrations/sugarcrm/SugarConnection.h"
#include "integrations/sugarcrm/SugarDeserializer.h"
#include "integrations/sugarcrm/SugarGetEntryListResponse.h"
#include "integrations/sugarcrm/SugarLoginRequest.h"
#include "integrations/sugarcrm/SugarLoginResponse.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include "FakeHttpServer.h"
#include "RawHttpServer.h"
#include "WireFixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qel;
using Qel::Test::FakeHttpServer;
using Qel::Test::RawHttpServer;

namespace {

// The values must stay in step with the fixture sugarcrm/login-request.xml, which
// requestOnTheWire() compares with the body sent.
SugarLoginRequest loginRequest()
{
    auto auth = std::make_shared<SugarUserAuth>();
    auth->setUserName(QStringLiteral("admin"));
    auth->setPassword(QStringLiteral("5f933566e6a228758725650790720349"));
    SugarLoginRequest login;
    login.setUserAuth(auth);
    return login;
}

// A request whose writer fails.
class UnwritableRequest : public SOAPEntity
{
public:
    bool serializeToParent(XmlNode *, SOAPError &error) const override
    {
        error.set(QStringLiteral("value out of range"));
        return false;
    }
};

// A response whose reader fails the way a path that cannot be evaluated makes it fail.
class UnreadableResponse : public SOAPEntity
{
public:
    // The malformed path makes the read set the error, and the result is derived from that error,
    // so the reader reports false with a description present.
    bool deserializeWithError(SOAPError &error) override
    {
        readStringValueForXPath(QStringLiteral("./["), error);
        return !error.hasError();
    }
};

// Starts from the stock deserializer; a test that needs another response type changes the mapping
// afterwards with registerRequest().
std::unique_ptr<SugarConnection> connectionTo(const QUrl &url)
{
    return SugarConnection::connectionWithURL(url, SugarDeserializer::deserializer());
}

} // namespace

class TestSugarConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        InstallationConfig config;
        // Bounds a whole exchange, so a server that never answers fails the test instead of
        // hanging it.
        config.httpTotalTimeoutSeconds = 10;
        Services::setCurrent(Services::make(m_dir.filePath(QStringLiteral("prefs.json")), config));
    }

    void requestOnTheWire()
    {
        RawHttpServer server(RawHttpServer::response(200, Test::readFixture("sugarcrm/login-accepted.xml")));
        auto connection = connectionTo(server.url(QStringLiteral("/crm/soap.php")));
        SOAPError error;
        QVERIFY(connection->executeMethod(QStringLiteral("login"), loginRequest(), error));

        QCOMPARE(server.requests().size(), 1);
        const QByteArray raw = server.requests().first();
        const QByteArray body = Test::readFixture("sugarcrm/login-request.xml");
        QVERIFY(raw.startsWith("POST /crm/soap.php HTTP/1.1\r\n"));
        // The whole list is compared in order, so an added, missing or reordered header fails.
        // SOAPAction is sent with an empty value, and Content-Length counts bytes of the encoded
        // body, not characters.
        const QList<QByteArray> expected{"Host: 127.0.0.1:" + QByteArray::number(server.url().port()),
                                         "Content-Type: text/xml; charset=utf-8", "SOAPAction:",
                                         "Content-Length: " + QByteArray::number(body.size())};
        QCOMPARE(server.firstRequestHeaderLines(), expected);
        // The body starts after the blank line that ends the headers; the 4 skips the "\r\n\r\n"
        // itself.
        QEL_COMPARE_WIRE(raw.mid(raw.indexOf("\r\n\r\n") + 4), "sugarcrm/login-request.xml");
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // fixture; empty: nothing listens
        QTest::addColumn<bool>("wrongResponseRegistered");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("errorPart"); // null: the error stays empty

        // A log line ending in a space is a prefix to which failures() adds the error description.
        // The status 0 is unused here because no server is started.
        QTest::newRow("no answer") << 0 << "" << false << "conn error " << "connect";
        QTest::newRow("answer not XML") << 200 << "sugarcrm/not-xml.txt" << false << "xml error " << "Premature end of data";
        QTest::newRow("not an envelope")
            << 503 << "sugarcrm/not-an-envelope.xml" << false << "not a SOAP envelope" << QString();
        // The prefix ends in a space but the error part is null, so the logged line is exactly
        // "deserialization error " with nothing after it.
        QTest::newRow("Body with two children")
            << 200 << "sugarcrm/two-body-children.xml" << false << "deserialization error " << QString();
        QTest::newRow("SOAP Fault, status 500")
            << 500 << "sugarcrm/soap-fault.xml" << false << "deserialization error "
            << "SOAP fault: Operation 'get_entry_lists' is not defined in the WSDL for this service";
        // Responses are registered under their prefixed name, such as "ns1:loginResponse", so the
        // same element under another prefix finds no reader.
        QTest::newRow("prefix other than the registered one")
            << 200 << "sugarcrm/login-other-prefix.xml" << false << "deserialization error " << QString();
        // The answer is a well-formed login response; it fails only because the login request is
        // mapped to a different response type.
        QTest::newRow("response type registered for the wrong request")
            << 200 << "sugarcrm/login-accepted.xml" << true << "unexpected response received" << QString();
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(bool, wrongResponseRegistered);
        QFETCH(QString, logLine);
        QFETCH(QString, errorPart);

        // Nothing listens at this address; it stays in use only for the row without a fixture.
        QUrl url = RawHttpServer::urlWithoutServer(QStringLiteral("/soap.php"));
        std::unique_ptr<FakeHttpServer> server;
        if (!answer.isEmpty()) {
            server = std::make_unique<FakeHttpServer>();
            server->answer(status, Test::readFixture(answer));
            url = server->url(QStringLiteral("/soap.php"));
        }
        auto connection = connectionTo(url);
        if (wrongResponseRegistered)
            connection->registerRequest<SugarLoginRequest, SugarGetEntryListResponse>();

        SystemLog::Capture log;
        SOAPError error;
        QVERIFY(!connection->executeMethod(QStringLiteral("login"), loginRequest(), error));
        QCOMPARE(log.lines().size(), 1);
        // Both conditions are needed. "conn error " with "connect" takes this branch,
        // "deserialization error " with a null part takes the other, and "not a SOAP envelope" has
        // no trailing space at all.
        if (logLine.endsWith(u' ') && !errorPart.isNull()) {
            // "conn error %@" and "xml error %@" carry the error's description
            QCOMPARE(log.lines().first(), logLine + error.description());
            QVERIFY(error.hasError());
            // Ignoring case lets "connect" match a description that begins with "Connection".
            QVERIFY2(error.description().contains(errorPart, Qt::CaseInsensitive), qPrintable(error.description()));
        } else {
            QCOMPARE(log.lines().first(), logLine);
            QVERIFY(!error.hasError());
        }
        // Exactly one request shows that a failed exchange is not retried.
        if (server)
            QCOMPARE(server->requests().size(), 1);
    }

    void unwritableMessageSendsNothing()
    {
        FakeHttpServer server;
        auto connection = connectionTo(server.url(QStringLiteral("/soap.php")));
        SystemLog::Capture log;
        SOAPError error;
        // Serialization comes before any network traffic, so a writer that fails leaves the server
        // without a request.
        QVERIFY(!connection->executeMethod(QStringLiteral("set_entry"), UnwritableRequest(), error));
        QCOMPARE(log.lines(), QStringList{"cannot serialize message"});
        QCOMPARE(error.description(), QStringLiteral("value out of range")); // as the writer left it
        QCOMPARE(server.requests().size(), 0);
    }

    void failingReaderIsADeserializationError()
    {
        auto deserializer = SugarDeserializer::deserializer();
        // Puts the failing reader under the element name used in the fixture, so parsing gets as
        // far as calling it.
        deserializer->registerMessage(QStringLiteral("ns1:loginResponse"), SOAPEntityClass::of<UnreadableResponse>());
        // No server is needed, because readResponse() is handed the answer's bytes directly.
        SugarConnection connection(RawHttpServer::urlWithoutServer(), deserializer);
        // The registered type matches the reader's, so the failure cannot come from the check for
        // an unexpected response.
        connection.registerRequest<SugarLoginRequest, UnreadableResponse>();
        SystemLog::Capture log;
        SOAPError error;
        QVERIFY(!connection.readResponse(SOAPEntityClass::of<SugarLoginRequest>(),
                                         Test::readFixture("sugarcrm/login-accepted.xml"), error));
        QVERIFY(error.hasError());
        QCOMPARE(log.lines(), QStringList{"deserialization error " + error.description()});
    }

    void registeredResponseSucceedsWhateverTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("500") << 500;
    }
    void registeredResponseSucceedsWhateverTheStatus()
    {
        QFETCH(int, status);
        FakeHttpServer server;
        server.answer(status, Test::readFixture("sugarcrm/login-accepted.xml"));
        auto connection = connectionTo(server.url(QStringLiteral("/soap.php")));
        SystemLog::Capture log;
        SOAPError error;
        // The cast gives null both when the call fails and when it returns another type, so the
        // single check below covers both.
        const auto response = std::dynamic_pointer_cast<SugarLoginResponse>(
            connection->executeMethod(QStringLiteral("login"), loginRequest(), error));
        QVERIFY(response);
        QCOMPARE(response->returnVal()->resultId(), QStringLiteral("SESSION-ID-FIXED"));
        QVERIFY(!error.hasError());
        QVERIFY(log.lines().isEmpty());
    }

    void exchangesOfOneConnectionShareOneTcpConnection()
    {
        FakeHttpServer server;
        server.answer(200, Test::readFixture("sugarcrm/login-accepted.xml"));
        auto connection = connectionTo(server.url(QStringLiteral("/soap.php")));
        // Each pass uses a fresh error, so nothing carries over between exchanges. Three requests
        // over one accepted connection show that the connection is kept open and reused.
        for (int i = 0; i < 3; ++i) {
            SOAPError error;
            QVERIFY(connection->executeMethod(QStringLiteral("login"), loginRequest(), error));
        }
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.connectionCount(), 1);
    }

private:
    // A member and not a local of initTestCase(), because QTemporaryDir deletes its directory when
    // destroyed and the preferences path lies inside it.
    QTemporaryDir m_dir;
};

// The guiless main provides the application object that networking needs without requiring a
// display.
QTEST_GUILESS_MAIN(TestSugarConnection)
#include "test_SugarConnection.moc"

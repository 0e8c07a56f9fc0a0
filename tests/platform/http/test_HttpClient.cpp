/*
 * Runs the HTTP client against servers on this machine and checks both what it returns and what
 * reached the wire. RawHttpServer serves where the exact request bytes matter or where no answer
 * may come; FakeHttpServer, built on httplib, serves for handlers, TLS and counting connections.
 * Most failure cases check two sides: the response reports a transport failure, and the server's
 * request list shows whether anything was sent. Limits on size and time are set in the
 * configuration before a client is built, or on the client for a run of requests. The asynchronous
 * cases need the test's event loop to turn before an answer is delivered.
 */
#include "platform/http/HttpClient.h"

#include "FakeHttpServer.h"
#include "RawHttpServer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qel;
using Qel::Test::TlsFile;
using Qel::Test::FakeHttpServer;
using Qel::Test::RawHttpServer;

namespace {

// The 30 second default is far above what a local answer takes, so the total timeout decides a
// result just in the tests that shorten it. An empty caBundle means no extra certificate authority
// is configured.
InstallationConfig configWith(int totalTimeout = 30, const QString &caBundle = {})
{
    InstallationConfig config;
    config.httpConnectTimeoutSeconds = 10;
    config.httpTotalTimeoutSeconds = totalTimeout;
    config.extraCaBundle = caBundle;
    return config;
}

} // namespace

// Each case builds its own servers and clients, so connections, deadlines and byte limits do not
// carry over from one to the next.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    // Compares the header lines as a whole list, so an added, missing or reordered field fails.
    // The empty SOAPAction is the delicate one: curl reads a plain "Name:" as a wish to leave the
    // field out, yet it has to arrive as "SOAPAction:". The body "<a/>\n" is 5 bytes, in line with
    // the Content-Length given by the caller.
    void postSendsOnlyTheCallersFieldsInOrder()
    {
        RawHttpServer server(RawHttpServer::response(200, "ok"));
        HttpClient client(configWith());
        const HttpResponse response = client.post(
            server.url(QStringLiteral("/soap.php")),
            {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", ""}, {"Content-Length", "5"}}, "<a/>\n");

        QVERIFY2(!response.transportFailed(), qPrintable(response.error));
        QCOMPARE(response.status, 200L);
        QCOMPARE(response.body, QByteArray("ok"));
        QCOMPARE(response.header("content-type"), QByteArray("text/xml; charset=utf-8"));
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(server.requests().first().startsWith("POST /soap.php HTTP/1.1\r\n"));
        // The blank line directly before the body shows that the body follows the header
        // unchanged, with its final newline.
        QVERIFY(server.requests().first().endsWith("\r\n\r\n<a/>\n"));
        const QList<QByteArray> expected{"Host: 127.0.0.1:" + QByteArray::number(server.url().port()),
                                         "Content-Type: text/xml; charset=utf-8", "SOAPAction:",
                                         "Content-Length: 5"};
        QCOMPARE(server.firstRequestHeaderLines(), expected);
    }

    // With no fields given, Host and a Content-Length computed from the body are all that may go
    // out. Left to itself curl adds fields of its own, and the comparison of the full list catches
    // one that is no longer suppressed.
    void postWithoutFieldsSendsWhatTheProtocolNeeds()
    {
        RawHttpServer server(RawHttpServer::response(200, "ok"));
        HttpClient client(configWith());
        QVERIFY(!client.post(server.url(), {}, QByteArray(2000, 'x')).transportFailed());
        const QList<QByteArray> expected{"Host: 127.0.0.1:" + QByteArray::number(server.url().port()),
                                         "Content-Length: 2000"};
        QCOMPARE(server.firstRequestHeaderLines(), expected); // no Accept, Expect or form content type
    }

    // A transport failure means that no usable HTTP answer was had. A 500 is an answer, so its
    // status and body reach the caller, who has to check the status separately.
    void answersWithErrorStatusAreNoTransportFailure()
    {
        FakeHttpServer server;
        server.answer(500, "<fault/>");
        HttpClient client(configWith());
        const HttpResponse response = client.get(server.url());
        QVERIFY(!response.transportFailed());
        QCOMPARE(response.status, 500L);
        QCOMPARE(response.body, QByteArray("<fault/>"));
    }

    // The first row fails in the network, the other two before it, because the address is not one
    // the client accepts. The file address matters since curl itself can read local files.
    void transportFailures_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("connection refused") << RawHttpServer::urlWithoutServer() << "connect";
        QTest::newRow("scheme other than http and https")
            << QUrl(QStringLiteral("file:///etc/hostname")) << "not an absolute http or https address";
        QTest::newRow("relative address") << QUrl(QStringLiteral("soap.php")) << "not an absolute";
    }
    // A failed request leaves status 0 and an empty body, so a caller cannot mistake it for an
    // answer.
    void transportFailures()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, errorPart);
        HttpClient client(configWith());
        const HttpResponse response = client.get(url);
        QVERIFY(response.transportFailed());
        QVERIFY2(response.error.contains(errorPart, Qt::CaseInsensitive), qPrintable(response.error));
        // curl's text and its detail, the same said once ("Couldn't connect to server").
        const QString head = response.error.section(QLatin1Char(':'), 0, 0);
        // For a text such as "A: A" the part before the first colon is "A", found twice, and the
        // check fails; "A: more detail" counts it once and passes.
        QVERIFY2(response.error.count(head) == 1, qPrintable(response.error));
        QCOMPARE(response.status, 0L);
        QVERIFY(response.body.isEmpty());
    }

    // By URL syntax the text before the first colon is the scheme, so
    // "localhost:8080/crm/soap.php" has the scheme "localhost" and no host. Such an address must
    // be refused rather than completed by a guess.
    void onlyAbsoluteHttpAddressesWithAHostAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("no scheme, host and port first") << "127.0.0.1:%1/crm/soap.php";
        QTest::newRow("no scheme, host name") << "localhost:%1/crm/soap.php";
        QTest::newRow("http without a host") << "http:///crm/soap.php";
        QTest::newRow("another scheme") << "ftp://127.0.0.1:%1/crm/soap.php";
    }
    void onlyAbsoluteHttpAddressesWithAHostAreFetched()
    {
        QFETCH(QString, address);
        // A server really listens on the port put into the addresses, so a client that guessed
        // http would be caught by the request list below.
        RawHttpServer server(RawHttpServer::response(200, "ok"));
        HttpClient client(configWith());
        // The row without a host has no %1, and calling arg() on it would give a warning about a
        // missing marker.
        const QUrl url(address.contains("%1") ? address.arg(server.url().port()) : address);
        const HttpResponse post = client.post(url, {}, "password digest");
        const HttpResponse get = client.get(url);
        QVERIFY(post.transportFailed());
        QVERIFY(get.transportFailed());
        QVERIFY2(post.error.contains("address"), qPrintable(post.error));
        QVERIFY(server.requests().isEmpty()); // nothing went out, in clear or otherwise
    }

    // The pair 4096 and 4097 fixes the limit as inclusive. The chunked rows carry no length in the
    // header, so the client can notice the excess only by counting the bytes as they arrive.
    void bodiesPastTheLimitFail_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit, with a length") << false << 4096 << true;
        QTest::newRow("past the limit, with a length") << false << 4097 << false;
        QTest::newRow("past the limit, chunked without a length") << true << 1000000 << false;
        QTest::newRow("within the limit, chunked") << true << 4000 << true;
    }
    void bodiesPastTheLimitFail()
    {
        QFETCH(bool, chunked);
        QFETCH(int, size);
        QFETCH(bool, accepted);
        FakeHttpServer server;
        server.setHandler([&](const httplib::Request &, httplib::Response &res) {
            if (!chunked) {
                res.set_content(std::string(size_t(size), 'x'), "text/plain");
                return;
            }
            // httplib calls this provider repeatedly after the handler has returned, so it keeps
            // its own copy of size and its own count in sent. For 4000 bytes four calls write 1000
            // each and the fifth finds nothing left and ends the body.
            res.set_chunked_content_provider("text/plain", [size, sent = 0](size_t, httplib::DataSink &sink) mutable {
                const int piece = std::min(1000, size - sent);
                if (piece <= 0) {
                    sink.done();
                    return true;
                }
                sent += piece;
                // The result of the write is passed on, so the provider stops once the client has
                // hung up partway through the large body.
                return sink.write(std::string(size_t(piece), 'x').data(), size_t(piece));
            });
        });
        InstallationConfig config = configWith();
        // The limit must be in the configuration before the client is built from it.
        config.httpMaxBodyBytes = 4096;
        HttpClient client(config);
        const HttpResponse response = client.get(server.url());
        QCOMPARE(response.transportFailed(), !accepted);
        if (accepted) {
            QCOMPARE(response.body.size(), size);
        } else {
            // The part received before the limit was hit is not handed out; a caller gets a whole
            // body or none.
            QVERIFY(response.body.isEmpty());
            QVERIFY2(response.error.contains("larger than the limit of 4096 bytes"), qPrintable(response.error));
        }
    }

    // The deadline is a point in time shared by the requests that follow, unlike the total
    // timeout, which starts anew with each one. The first request is cut short by it while
    // waiting; the second finds it already passed and is refused without being sent, which is why
    // its error text differs and the server has seen one request.
    void aDeadlineCutsEveryLaterRequest()
    {
        // The braces matter: with round brackets this line would declare a function instead of a
        // server. The empty response makes the server accept the request and stay silent.
        RawHttpServer silent{QByteArray()};
        HttpClient client(configWith(30));
        // One second is well below the client's 30 second total timeout, so whichever limit comes
        // first has to win.
        client.setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        const HttpResponse first = client.post(silent.url(), {}, "x");
        QVERIFY(first.transportFailed()); // given up at the deadline, not after 30 s
        QVERIFY2(first.error.contains("timed out", Qt::CaseInsensitive) || first.error.contains("timeout", Qt::CaseInsensitive),
                 qPrintable(first.error));
        const HttpResponse second = client.post(silent.url(), {}, "y");
        QVERIFY(second.transportFailed());
        QVERIFY2(second.error.contains("ran out of time"), qPrintable(second.error));
        QCOMPARE(silent.requests().size(), 1);
    }

    // Checks the configured total timeout of 1 second with no deadline set.
    void serverThatNeverAnswersIsAbandonedAfterTheTimeout()
    {
        RawHttpServer silent{QByteArray()};
        HttpClient client(configWith(1));
        QElapsedTimer clock;
        clock.start();
        const HttpResponse response = client.post(silent.url(), {}, "x");
        const qint64 elapsed = clock.elapsed();
        QVERIFY(response.transportFailed());
        QVERIFY2(response.error.contains(QLatin1String("timeout"), Qt::CaseInsensitive)
                     || response.error.contains(QLatin1String("timed out"), Qt::CaseInsensitive),
                 qPrintable(response.error));
        // The lower bound leaves 100 ms for timer rounding and shows that the client did wait; the
        // upper one is generous for a busy machine but far below the 10 second connect timeout.
        QVERIFY2(elapsed >= 900 && elapsed < 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(silent.requests().size(), 1); // it was sent, just never answered
    }

    // The first row is the one that must succeed; each other row changes one thing about it, be it
    // the server's certificate or the client's CA bundle. The row without a bundle shows that
    // acceptance comes from the configured CA and not from checking being off.
    void certificates_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("caBundle");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("signed by the configured test CA")
            << TlsFile("server.pem") << TlsFile("server.key") << TlsFile("ca.pem") << true;
        QTest::newRow("self-signed") << TlsFile("selfsigned.pem") << TlsFile("selfsigned.key") << TlsFile("ca.pem") << false;
        QTest::newRow("test CA not configured") << TlsFile("server.pem") << TlsFile("server.key") << QString() << false;
        QTest::newRow("test CA, certificate for another host")
            << TlsFile("wronghost.pem") << TlsFile("wronghost.key") << TlsFile("ca.pem") << false;
        // A bundle that cannot be read must end in an error, not in a request made without it.
        QTest::newRow("unreadable CA bundle")
            << TlsFile("server.pem") << TlsFile("server.key") << TlsFile("no-such-bundle.pem") << false;
    }
    void certificates()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, key);
        QFETCH(QString, caBundle);
        QFETCH(bool, accepted);
        FakeHttpServer server(certificate, key);
        server.answer(200, "secure");
        HttpClient client(configWith(30, caBundle));
        const HttpResponse response = client.get(server.url());
        QCOMPARE(response.transportFailed(), !accepted);
        if (accepted) {
            QCOMPARE(response.body, QByteArray("secure"));
        } else {
            // The handshake comes before the request, so a refused certificate must leave the
            // server's request list empty.
            QCOMPARE(server.requests().size(), 0); // no request went over the refused connection
            // "CA" is matched with its case because the letters "ca" also occur in ordinary words
            // such as "cannot", which would let unrelated errors pass.
            QVERIFY2(response.error.contains(QLatin1String("certificate"), Qt::CaseInsensitive)
                         || response.error.contains(QLatin1String("CA"), Qt::CaseSensitive),
                     qPrintable(response.error));
        }
    }

    // Reuse saves a new connection, and over https a new handshake, per request. The counts are
    // taken at the server, so they show what really happened on the wire.
    void requestsOfOneClientShareOneConnection_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void requestsOfOneClientShareOneConnection()
    {
        QFETCH(bool, https);
        std::unique_ptr<FakeHttpServer> server =
            https ? std::make_unique<FakeHttpServer>(TlsFile("server.pem"), TlsFile("server.key"))
                  : std::make_unique<FakeHttpServer>();
        server->answer(200, "<ok/>");
        HttpClient client(configWith(30, TlsFile("ca.pem")));
        for (int i = 0; i < 3; ++i) {
            // The order is POST, GET, POST, so the connection also has to survive a change of
            // method in both directions.
            const HttpResponse response = i == 1 ? client.get(server->url())
                                                 : client.post(server->url(), {{"Content-Type", "text/xml"}}, "<a/>");
            QVERIFY2(!response.transportFailed(), qPrintable(response.error));
        }
        QCOMPARE(server->requests().size(), 3);
        QCOMPARE(server->connectionCount(), 1);
        if (https)
            QCOMPARE(server->handshakeCount(), 1);

        // A second client does not share the first one's connection: the count goes from 1 to 2.
        HttpClient other(configWith(30, TlsFile("ca.pem")));
        QVERIFY(!other.get(server->url()).transportFailed());
        QCOMPARE(server->connectionCount(), 2);
    }

    // A POST gets the 302 itself, with its body, so its data is not sent on to an address the
    // caller did not name. A GET goes on to the target and returns the final answer.
    void postDoesNotFollowRedirectsGetDoes()
    {
        FakeHttpServer server;
        server.setHandler([](const httplib::Request &req, httplib::Response &res) {
            if (req.path == "/moved") {
                res.set_redirect("/target", 302);
                // The redirect carries a body of its own, so the test can tell the 302 answer from
                // the target's.
                res.set_content("moved", "text/plain");
            } else {
                res.set_content("target reached by " + req.method, "text/plain");
            }
        });
        HttpClient client(configWith());
        const HttpResponse post = client.post(server.url(QStringLiteral("/moved")), {}, "body");
        QCOMPARE(post.status, 302L);
        QCOMPARE(post.body, QByteArray("moved"));
        const HttpResponse get = client.get(server.url(QStringLiteral("/moved")));
        QCOMPARE(get.status, 200L);
        QCOMPARE(get.body, QByteArray("target reached by GET"));
        QCOMPARE(get.header("Content-Type"), QByteArray("text/plain")); // the final answer's fields
        // One for the POST, and two for the GET: /moved and then /target.
        QCOMPARE(server.requests().size(), 3);
    }

    // What was asked over TLS is never answered in clear: the plain peer a redirect
    // names hears nothing. Over plain http a redirect to https is still followed.
    void aRedirectNeverLeavesTls()
    {
        // Declared before the TLS server, whose handler refers to it, so it is destroyed after
        // that server.
        FakeHttpServer plain;
        plain.answer(200, "in clear");
        FakeHttpServer tls(TlsFile("server.pem"), TlsFile("server.key"));
        tls.setHandler([&](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(plain.url(QStringLiteral("/target")).toString().toStdString(), 302);
        });
        HttpClient client(configWith(30, TlsFile("ca.pem")));
        const HttpResponse refused = client.get(tls.url(QStringLiteral("/moved")));
        QVERIFY(refused.transportFailed());
        QVERIFY2(refused.error.contains("redirect away from https"), qPrintable(refused.error));
        // The error alone would not prove this: the redirect must be refused before the plain
        // server is contacted.
        QVERIFY(plain.requests().isEmpty());

        FakeHttpServer upgrade;
        upgrade.setHandler([&](const httplib::Request &req, httplib::Response &res) {
            if (req.path == "/moved")
                res.set_redirect(tls.url(QStringLiteral("/moved")).toString().toStdString(), 302);
        });
        // Replaces the redirecting handler before the next request. Otherwise the upgraded request
        // would be sent back to the plain server and refused again.
        tls.answer(200, "over TLS");
        const HttpResponse followed = client.get(upgrade.url(QStringLiteral("/moved")));
        QVERIFY2(!followed.transportFailed(), qPrintable(followed.error));
        QCOMPARE(followed.body, QByteArray("over TLS"));
    }

    // The answers of one operation together: each is capped at what is left, then
    // nothing more is sent.
    void anOperationByteLimitSpansRequests()
    {
        // With a limit of 1000 bytes two answers of 400 leave 200. The third request is still
        // sent, but its 400 bytes do not fit and it fails; after that nothing is left, so the
        // fourth fails without being sent and the server counts three requests.
        FakeHttpServer server;
        server.answer(200, QByteArray(400, 'x'));
        HttpClient client(configWith());
        client.setOperationByteLimit(1000);
        QCOMPARE(client.get(server.url()).body.size(), 400);
        QCOMPARE(client.get(server.url()).body.size(), 400);
        const HttpResponse third = client.get(server.url()); // 200 bytes left
        QVERIFY(third.transportFailed());
        // This flag lets a caller tell a used-up operation limit from other transport failures.
        QVERIFY(third.operationLimitReached);
        const HttpResponse fourth = client.get(server.url());
        QVERIFY(fourth.operationLimitReached);
        QCOMPARE(server.requests().size(), 3);
    }

    // The callback is tied to the thread of the context object, here the test's own, so it can
    // touch the test's variables without a lock. The answer waits in that thread's event queue
    // until the loop runs.
    void asyncGetCompletesOnTheContextsThread()
    {
        FakeHttpServer server;
        server.answer(200, "async");
        HttpClient client(configWith());
        QObject context;
        QThread *deliveredOn = nullptr;
        std::optional<HttpResponse> delivered;
        client.getAsync(server.url(), {}, &context, [&](const HttpResponse &response) {
            deliveredOn = QThread::currentThread();
            delivered = response;
        });
        QVERIFY(!delivered); // not before the event loop runs
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), 10000);
        QCOMPARE(deliveredOn, QThread::currentThread());
        QCOMPARE(delivered->body, QByteArray("async"));
    }

    // Destroying the context drops the delivery, not the request: the server still sees both. As a
    // missing callback proves nothing by itself, a second request with a living context marks the
    // point by which the first would have been delivered.
    void asyncGetDeliversNothingOnceTheContextIsGone()
    {
        RawHttpServer server(RawHttpServer::response(200, "late"));
        bool calledForGoneContext = false;
        bool sentinelCalled = false;
        QObject sentinelContext;
        {
            auto client = std::make_unique<HttpClient>(configWith());
            auto context = std::make_unique<QObject>();
            client->getAsync(server.url(), {}, context.get(), [&](const HttpResponse &) { calledForGoneContext = true; });
            // Destroyed before the event loop has had a chance to run, so the first callback
            // cannot have been delivered already.
            context.reset();
            // Requests of one client run in turn: once the first is on the wire, this
            // one waits for it and completes after it.
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
            client->getAsync(server.url(), {}, &sentinelContext, [&](const HttpResponse &) { sentinelCalled = true; });
            // Destroyed without waiting for the answers; the sentinel's callback must still come.
            client.reset(); // the requests outlive their client
        }
        QTRY_VERIFY_WITH_TIMEOUT(sentinelCalled, 10000);
        // Runs whatever is still queued, so a late call for the destroyed context would show up
        // before the final check.
        QCoreApplication::processEvents();
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(!calledForGoneContext);
    }
};

// Sets up a QCoreApplication, which gives the asynchronous tests their event loop without needing
// a display.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_HttpClient.moc"

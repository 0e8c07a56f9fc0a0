// Every network client against every way a peer fails: no answer, an answer slower
// than the time-out, a connection dropped in the middle of the body, garbage, an HTML
// error page, a certificate nobody vouches for, a body past the cap and a redirect to
// another scheme, an error page or an empty answer from an address that carries a
// user, a password and a query. Each look-up must deliver nothing, with the client's
// log line, within its time-out, and leave the queue it ran on free for the next task;
// no reason, alert or log line repeats a secret.

#include "core/ContactResultDelegate.h"
#include "core/IntegrationSettings.h"
#include "core/SerialQueue.h"
#include "core/SettingsKeys.h"
#include "integrations/salesforce/SalesForceIntegration.h"
#include "integrations/sugarcrm/SugarCRMIntegration.h"
#include "integrations/sysaid/SysAidIntegration.h"
#include "integrations/xing/XingIntegration.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "tests/support/RecordingDelegate.h"
#include "tests/support/TestServices.h"

#include "FakeHttpServer.h"
#include "RawHttpServer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace Qel;
using Qel::Test::FakeHttpServer;
using Qel::Test::RawHttpServer;
using Qel::Test::TlsFile;

namespace {

constexpr int kOperationSeconds = 2;
constexpr qint64 kBodyCap = 64 * 1024;
const char kSecretsWithError[] = "secrets in the address, HTTP 500";
const char kSecretsWithEmptyAnswer[] = "secrets in the address, an empty answer";
// Not the peer's fault: the instance has no password (or token secret) stored.
const char kUnsetPassword[] = "an unset password";
// What the look-ups know and must never repeat: the instances' secrets and what the
// secret-bearing addresses carry besides their host and path.
const char *const kSecrets[] = {"s3cret", "ATS", "urluser", "TOPSECRET", "QUERYSECRET"};

// A peer that fails in one way, on whatever path it is asked for.
class FaultyPeer
{
public:
    // Over TLS (the test CA's certificate) where `tls`, for a client that speaks https only.
    explicit FaultyPeer(const QString &fault, bool tls = false)
    {
        const auto raw = [this, tls](const QByteArray &answer) { m_raw = std::make_unique<RawHttpServer>(answer, tls); };
        if (fault == "no answer") {
            raw(QByteArray());
        } else if (fault == "slower than the time-out") {
            m_server = tls ? std::make_unique<FakeHttpServer>(TlsFile("server.pem"), TlsFile("server.key"))
                           : std::make_unique<FakeHttpServer>();
            m_server->setHandler([](const httplib::Request &, httplib::Response &response) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1600));
                response.set_content("<late/>", "text/xml");
            });
        } else if (fault == "dropped mid-body") {
            raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n"
                "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<SOAP-ENV:Body><result>");
        } else if (fault == "garbage") {
            static const char garbage[] = "\x00\xff\xfe{{[[<<<garbage";
            raw(RawHttpServer::response(200, QByteArray(garbage, sizeof garbage - 1) + QByteArray(300, '\x9c')));
        } else if (fault == "HTML with status 500") {
            const QByteArray page = "<html><body><h1>Internal Server Error</h1></body></html>\n";
            raw("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: "
                + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        } else if (fault == "a bad certificate") {
            m_server = std::make_unique<FakeHttpServer>(TlsFile("selfsigned.pem"), TlsFile("selfsigned.key"));
            m_server->answer(200, "<ok/>");
        } else if (fault == "a body past the cap") {
            raw(RawHttpServer::response(200, "<?xml version=\"1.0\"?><a>" + QByteArray(4 * kBodyCap, 'x') + "</a>"));
        } else if (fault == "a redirect to another scheme") {
            raw("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/soap.php\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (fault == kSecretsWithError) {
            m_secretsInAddress = true;
            raw("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 6\r\n"
                "Connection: close\r\n\r\n<html>");
        } else if (fault == kSecretsWithEmptyAnswer) {
            m_secretsInAddress = true;
            raw(RawHttpServer::response(200, QByteArray()));
        } else if (fault == kUnsetPassword) {
            raw(RawHttpServer::response(200, "<never-asked/>"));
        } else if (fault == "a redirect from https to http") {
            // The plain peer would answer as if all were well; it must never be asked.
            m_plain = std::make_unique<FakeHttpServer>();
            m_plain->answer(200, "{\"contacts\":{\"total\":1,\"users\":[{\"display_name\":\"Plain\"}]}}");
            raw("HTTP/1.1 302 Found\r\nLocation: " + m_plain->url("/v1/users/me/contacts").toEncoded()
                + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    }
    QUrl url(const QString &path) const
    {
        QUrl url = m_server ? m_server->url(path) : m_raw->url(path);
        if (m_secretsInAddress) {
            url.setUserName(QStringLiteral("urluser"));
            url.setPassword(QStringLiteral("TOPSECRET"));
            url.setQuery(QStringLiteral("token=QUERYSECRET"));
        }
        return url;
    }
    // Requests that reached the peer over a connection it accepted.
    qsizetype requests() const { return m_server ? m_server->requests().size() : m_raw->requests().size(); }
    // Requests that reached the plain peer a redirect names.
    qsizetype plainRequests() const { return m_plain ? m_plain->requests().size() : 0; }

private:
    std::unique_ptr<FakeHttpServer> m_plain;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<RawHttpServer> m_raw;
    bool m_secretsInAddress = false;
};

InstallationConfig shortTimeOuts()
{
    InstallationConfig config;
    config.httpConnectTimeoutSeconds = 1;
    config.httpTotalTimeoutSeconds = 1;
    config.httpOperationTimeoutSeconds = kOperationSeconds;
    config.httpMaxBodyBytes = kBodyCap;
    config.extraCaBundle = TlsFile("ca.pem"); // the test CA is trusted; the self-signed peer is not
    return config;
}

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

    const QString m_guid = QStringLiteral("guid-faulty");
    QStringList m_alerts;

    std::unique_ptr<QelTest::TestServices> profileWith(const InstallationConfig &config)
    {
        auto profile = std::make_unique<QelTest::TestServices>(QelTest::TestServices::InMemory, config);
        m_alerts.clear();
        profile->services->alert = [this](const QString &, const QString &message) { m_alerts.append(message); };
        return profile;
    }

    QVariantMap entry(const QString &type) const
    {
        return {{Keys::QelIntegrationName, type}, {Keys::QelIntegrationID, m_guid}};
    }

    // What a client hands back for a failed look-up.
    enum class Nothing {
        Delivered,      // nothing (no list) is delivered
        NotDelivered,   // no delivery at all; the user is told in an alert
    };

    // Runs the look-up on a queue of its own, as the handler does, and checks what it
    // delivered, how soon, what it logged and that the queue runs the next task.
    // `logLines`: patterns of lines that must be among those logged; none: nothing is.
    void lookUpDeliversNothing(QelIntegration &integration, const QString &type, const QStringList &logLines,
                               Nothing nothing, const QStringList &alerts = {})
    {
        SerialQueue queue(QStringLiteral("faults"));
        QelTest::RecordingDelegate recorder;
        SystemLog::Capture log;
        // The failure report: once, for this instance and request, with a reason that
        // says what went wrong and carries no secret.
        QMutex reportsLock;
        QStringList reports;
        Services::current()->failed = [&](const QString &instance, const QString &request, const QString &reason) {
            QMutexLocker lock(&reportsLock);
            reports.append(instance + "|" + request + "|" + reason);
        };
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> done{false};
        queue.async([&] {
            integration.AsyncGetContactsBySearchTerm(QStringLiteral("+49 30 1234567"), entry(type), m_guid,
                                                     QStringLiteral("call-1"), &recorder);
            done = true;
        });
        const int expected = nothing == Nothing::NotDelivered ? 0 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(done.load() && recorder.count() == expected, (kOperationSeconds + 3) * 1000);
        QVERIFY2(clock.elapsed() < (kOperationSeconds + 2) * 1000, qPrintable(QString::number(clock.elapsed())));
        if (expected) {
            const std::optional<QList<Contact>> delivered = recorder.taken().first().contacts;
            QVERIFY2(!delivered, qPrintable(QStringLiteral("%1 contact(s) delivered").arg(delivered ? delivered->size() : 0)));
        }

        std::atomic<bool> next{false};
        queue.async([&] { next = true; });
        QTRY_VERIFY_WITH_TIMEOUT(next.load(), 1000);
        QCOMPARE(recorder.count(), expected); // once at most, never again
        // An alert is shown from the main thread: it comes through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), alerts.size(), 2000);
        for (qsizetype i = 0; i < alerts.size(); ++i)
            QVERIFY2(!m_alerts[i].isEmpty() && m_alerts[i].startsWith(alerts[i]), qPrintable(m_alerts[i]));

        {
            QFETCH(QString, fault);
            QMutexLocker lock(&reportsLock);
            QCOMPARE(reports.size(), 1);
            QVERIFY2(reports.first().startsWith(m_guid + "|call-1|"), qPrintable(reports.first()));
            const QRegularExpression reason(expectedReason(fault), QRegularExpression::CaseInsensitiveOption);
            QVERIFY2(reason.match(reports.first()).hasMatch(), qPrintable(reports.first()));
            for (const char *secret : kSecrets) {
                QVERIFY2(!reports.first().contains(secret), qPrintable(reports.first()));
                for (const QString &text : log.lines() + m_alerts)
                    QVERIFY2(!text.contains(secret), qPrintable(text));
            }
        }
        Services::current()->failed = nullptr;
        for (const QString &pattern : logLines) {
            const QRegularExpression line(QRegularExpression::anchoredPattern(pattern));
            QVERIFY2(std::any_of(log.lines().cbegin(), log.lines().cend(),
                                 [&](const QString &logged) { return line.match(logged).hasMatch(); }),
                     qPrintable(QStringLiteral("no line %1 in: %2").arg(pattern, log.lines().join(" | "))));
        }
        if (logLines.isEmpty())
            QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(" | ")));
    }

private slots:
    void sugarCRM_data() { faults(); }
    void sugarCRM()
    {
        QFETCH(QString, fault);
        const FaultyPeer peer(fault);
        const auto profile = profileWith(shortTimeOuts());
        IntegrationSettings(*profile->services)
            .Write(m_guid, unlessUnset(fault, Keys::QelIntegrationPassword,
                                       {{Keys::QelIntegrationName, "CRM"}, {Keys::QelIntegrationUsername, "admin"},
                                        {Keys::QelIntegrationPassword, "s3cret"},
                                        {Keys::QelIntegrationURL, peer.url("/crm/").toString()},
                                        {Keys::QelIntegrationEnabled, true}}));
        SugarCRMIntegration integration;
        lookUpDeliversNothing(integration, "SugarCRM",
                              fault == kUnsetPassword
                                  ? QStringList()
                                  : QStringList{"SugarCRM: failed to log in", "(conn|xml) error .+|not a SOAP envelope"},
                              Nothing::Delivered);
        QVERIFY(fault != kUnsetPassword || peer.requests() == 0);
    }

    void salesforce_data() { faults(); }
    void salesforce()
    {
        QFETCH(QString, fault);
        const FaultyPeer peer(fault);
        InstallationConfig config = shortTimeOuts();
        config.Set("salesforce", "loginUrl", peer.url("/services/Soap/u/30.0").toString());
        const auto profile = profileWith(config);
        IntegrationSettings(*profile->services)
            .Write(m_guid, unlessUnset(fault, Keys::QelIntegrationPassword,
                                       {{Keys::QelIntegrationName, "SF"}, {Keys::QelIntegrationUsername, "ann@example.com"},
                                        {Keys::QelIntegrationPassword, "s3cret"}, {Keys::QelIntegrationSecurityToken, "TOKEN"},
                                        {Keys::QelIntegrationEnabled, true}}));
        SalesForceIntegration integration;
        // The failed login is the user's to see: an alert, and no delivery. Without a
        // password there is no login to fail.
        lookUpDeliversNothing(integration, "Salesforce", {}, Nothing::NotDelivered,
                              fault == kUnsetPassword ? QStringList() : QStringList{QString()});
        QVERIFY(fault != kUnsetPassword || peer.requests() == 0);
    }

    void sysAid_data() { faults(); }
    void sysAid()
    {
        QFETCH(QString, fault);
        const FaultyPeer peer(fault);
        const auto profile = profileWith(shortTimeOuts());
        IntegrationSettings(*profile->services)
            .Write(m_guid, unlessUnset(fault, Keys::QelIntegrationPassword,
                                       {{Keys::QelIntegrationName, "Help desk"}, {Keys::QelIntegrationUsername, "agent"},
                                        {Keys::QelIntegrationPassword, "s3cret"}, {Keys::QelIntegrationAccountId, "acme"},
                                        {Keys::QelIntegrationAccountURL, peer.url("/sysaid/").toString()},
                                        {Keys::QelIntegrationEnabled, true}}));
        SysAidIntegration integration;
        // A failed exchange yields nothing readable, and nothing is logged.
        lookUpDeliversNothing(integration, "SysAid", {}, Nothing::Delivered);
        QVERIFY(fault != kUnsetPassword || peer.requests() == 0);
    }

    void xing_data()
    {
        faults();
        QTest::newRow("a redirect from https to http") << QStringLiteral("a redirect from https to http");
    }
    void xing()
    {
        QFETCH(QString, fault);
        const FaultyPeer peer(fault, true);
        InstallationConfig config = shortTimeOuts();
        config.Set("xing", "apiBaseUrl", peer.url("/").toString());
        config.Set("xing", "consumerKey", QStringLiteral("key"));
        config.Set("xing", "consumerSecret", QStringLiteral("secret"));
        const auto profile = profileWith(config);
        IntegrationSettings(*profile->services)
            .Write(m_guid, unlessUnset(fault, Keys::QelIntegrationSecret,
                                       {{Keys::QelIntegrationName, "XING"}, {Keys::QelIntegrationToken, "AT"},
                                        {Keys::QelIntegrationSecret, "ATS"}, {Keys::QelIntegrationEnabled, true}}));
        XingIntegration integration;
        // An answer that arrived but is no JSON gives nothing without a line.
        const bool arrived = fault == "garbage" || fault.contains("500") || fault == kSecretsWithEmptyAnswer;
        const bool asked = fault != kUnsetPassword;
        lookUpDeliversNothing(integration, "Xing",
                              arrived || !asked ? QStringList() : QStringList{"NSURLConnection failed, error: .+, data: "},
                              Nothing::Delivered);
        QCOMPARE(peer.plainRequests(), 0);
        QVERIFY(asked || peer.requests() == 0);
    }

private:
    // An instance's settings, without its password where the fault is that it is unset.
    static QVariantMap unlessUnset(const QString &fault, const QString &passwordKey, QVariantMap settings)
    {
        if (fault == kUnsetPassword)
            settings.remove(passwordKey);
        return settings;
    }

    // What a failure's reason says, for every type, by fault.
    static QString expectedReason(const QString &fault)
    {
        static const QHash<QString, QString> reasons{
            {"no answer", "timeout|timed out|ran out of time"},
            {"slower than the time-out", "timeout|timed out|ran out of time"},
            {"dropped mid-body", "partial|closed|not XML|not readable|not JSON|not a SOAP"},
            {"garbage", "not readable|not XML|not JSON|not a SOAP"},
            {"HTML with status 500", "HTTP 500"},
            {"a bad certificate", "SSL|certificate"},
            {"a body past the cap", "larger than the limit"},
            // A POST does not follow it; a GET refuses to.
            {"a redirect to another scheme", "HTTP 302|redirect away from https"},
            {"a redirect from https to http", "redirect away from https"},
            // Where it came from, as host and path alone.
            {kSecretsWithError, "HTTP 500 from https?://127\\.0\\.0\\.1:\\d+/"},
            // XING's token secret comes from linking the account, so it says how.
            {kUnsetPassword, "QelIntegrationPassword is not set|not linked to a XING account \\(qel link "},
            {kSecretsWithEmptyAnswer, "empty answer from https?://127\\.0\\.0\\.1:\\d+/|not the SOAP message|not readable|not XML|not JSON"},
        };
        return reasons.value(fault);
    }

    static void faults()
    {
        QTest::addColumn<QString>("fault");
        for (const char *fault : {"no answer", "slower than the time-out", "dropped mid-body", "garbage",
                                  "HTML with status 500", "a bad certificate", "a body past the cap",
                                  "a redirect to another scheme", kSecretsWithError, kSecretsWithEmptyAnswer, kUnsetPassword})
            QTest::newRow(fault) << QString::fromLatin1(fault);
    }
};

QTEST_MAIN(TestFaultMatrix)
#include "test_FaultMatrix.moc"

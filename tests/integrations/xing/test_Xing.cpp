// The OAuth signer against published examples, and the XING client, integration and
// view against a local XING peer over TLS that checks every signature.

#include "core/OAuthSigner.h"
#include "integrations/xing/Xing.h"
#include "integrations/xing/XingIntegration.h"
#include "integrations/xing/XingView.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/SystemLog.h"

#include "FakeXingServer.h"
#include "RawHttpServer.h"
#include "tests/support/TestServices.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QTest>

using namespace Qel;
using Qel::Test::TlsFile;
using Qel::Test::FakeXingServer;

namespace {

// The one instance ID under which the tests store settings and with which they search, pop and
// open views.
const QString Guid = QStringLiteral("xing-guid");

// Keeps whether a list came and whom it was for. It has no lock and offers no wait, so it suits
// deliveries that are complete when the call returns, which is what its one user relies on.
class Recorder : public ContactResultDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &identifier,
                                       const QString &source, const QString &instance) override
    {
        // An absent list is noted as false, while a list that is present but empty would be noted
        // as true.
        deliveries.append(contacts.has_value());
        addressed.append(identifier + "|" + source + "|" + instance);
    }
    QList<bool> deliveries;
    QStringList addressed; // identifier|source|instance of each delivery
};

// An absent list and an empty one both give an empty result here, so a test that must tell them
// apart checks the optional itself.
QStringList names(const std::optional<QList<Contact>> &contacts)
{
    QStringList out;
    for (const Contact &c : contacts.value_or(QList<Contact>()))
        out.append(c.ContactStr());
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so a test starts
// with its own server, an in-memory profile and no stored instance. Quirks set on the server and
// changes to the configuration therefore do not leak into the next test.
class TestXing : public QObject
{
    Q_OBJECT

private:
    // Declared before the profile, so that it also outlives the profile when the members are
    // destroyed in reverse order.
    std::unique_ptr<FakeXingServer> m_server;
    std::unique_ptr<QelTest::TestServices> m_profile;

    // Stores an instance that is already linked: AT and ATS are the very tokens the server hands
    // out in linkingFlow, so requests signed with them pass its check.
    void store(bool enabled = true)
    {
        IntegrationSettings(*m_profile->services)
            .Write(Guid, {{Keys::QelIntegrationName, "XING"}, {Keys::QelIntegrationToken, "AT"},
                          {Keys::QelIntegrationSecret, "ATS"}, {Keys::QelIntegrationEnabled, enabled}});
    }
    // The name here is the type's, "Xing", unlike the instance's own name "XING" that store()
    // writes.
    QVariantMap entry() const { return {{Keys::QelIntegrationName, "Xing"}, {Keys::QelIntegrationID, Guid}}; }
    // The offsets of the contact pages asked for, in the order of the requests. Calls to other
    // paths are left out, so the list shows exactly how a download paged.
    QStringList offsets() const
    {
        QStringList out;
        for (const auto &call : m_server->calls())
            if (call.path == "/v1/users/me/contacts")
                out.append(call.query.value("offset"));
        return out;
    }
    // The client starts without access tokens: a test either links it first or sets both tokens by
    // hand.
    std::unique_ptr<Xing> client() const
    {
        return std::make_unique<Xing>(FakeXingServer::ConsumerKey, FakeXingServer::ConsumerSecret);
    }

private slots:
    void init()
    {
        // The server comes first because the configuration below needs the address it listens on.
        m_server = std::make_unique<FakeXingServer>(TlsFile("server.pem"), TlsFile("server.key"));
        InstallationConfig config;
        // The extra path must not reach a request. The tests expect "/v1/..." directly after the
        // host, so a client that merely appended to this setting would fail them.
        config.Set("xing", "apiBaseUrl", m_server->baseUrl().toString() + "/ignored/path");
        config.Set("xing", "consumerKey", FakeXingServer::ConsumerKey);
        config.Set("xing", "consumerSecret", FakeXingServer::ConsumerSecret);
        // The server's certificate comes from the test CA, which no system store knows. Without
        // this line the TLS connections would be refused.
        config.extraCaBundle = TlsFile("ca.pem");
        m_profile = std::make_unique<QelTest::TestServices>(QelTest::TestServices::InMemory, config);
    }
    void cleanup()
    {
        // The reverse of init(): the profile goes while the server it points to is still there.
        m_profile.reset();
        m_server.reset();
    }

    void publishedSignatureExample()
    {
        // The widely published HMAC-SHA1 example of a signed status update.
        const OAuthSigner::Parameters parameters{
            {"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
            {"include_entities", "true"},
            {"oauth_consumer_key", "xvz1evFS4wEEPTGEFPHBog"},
            {"oauth_nonce", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg"},
            {"oauth_signature_method", "HMAC-SHA1"},
            {"oauth_timestamp", "1318622958"},
            {"oauth_token", "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd"},
            {"oauth_version", "1.0"}};
        // The parameters may come in any order, because the base string sorts them by encoded
        // name. Here status is listed first but ends the string, and include_entities, listed
        // second, opens it.
        const QByteArray base =
            OAuthSigner::BaseString("POST", QUrl("https://api.twitter.com/1/statuses/update.json"), parameters);
        QVERIFY(base.startsWith("POST&https%3A%2F%2Fapi.twitter.com%2F1%2Fstatuses%2Fupdate.json&include_entities%3Dtrue%26"
                                "oauth_consumer_key%3Dxvz1evFS4wEEPTGEFPHBog%26"));
        // Values are encoded twice, once as parameters and once as part of the base string. A
        // blank becomes %20 and then %2520, a plus becomes %2B and then %252B.
        QVERIFY(base.endsWith("status%3DHello%2520Ladies%2520%252B%2520Gentlemen%252C%2520a%2520signed%2520OAuth%2520request%2521"));
        // The HMAC key is made of both secrets, the consumer's and then the token's, so swapping
        // the two arguments gives another signature.
        QCOMPARE(OAuthSigner::Signature(base, "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                                        "LsukesMgRwP8rfpOu3erTl4C94tRXMEQjU6YOh0gV"),
                 QByteArray("tnnArxj06cWHq44gCs1OSKk/jLY="));
    }

    void rfcExamples()
    {
        // RFC 5849 3.4.1.1: the base string of a request with repeated, encoded and empty parameters.
        const QByteArray base = OAuthSigner::BaseString(
            "POST", QUrl("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b"),
            {{"b5", "=%3D"}, {"a3", "a"}, {"c@", ""}, {"a2", "r b"}, {"oauth_consumer_key", "9djdj82h48djs9d2"},
             {"oauth_token", "kkg2d1bg8f75shh5"}, {"oauth_signature_method", "HMAC-SHA1"},
             {"oauth_timestamp", "137131201"}, {"oauth_nonce", "7d8f3e4a"}, {"c2", ""}, {"a3", "2 q"}});
        // A repeated name is sorted by its value, which puts "2 q" before "a" for a3, and empty
        // values keep their equals sign. The value "=%3D" shows the double encoding: first
        // %3D%253D, then %253D%25253D.
        QCOMPARE(base, QByteArray("POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D"
                                  "%253D%25253D%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D"
                                  "7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token"
                                  "%3Dkkg2d1bg8f75shh5"));
        // RFC 5849 1.2: the signed photo request.
        const QByteArray photos = OAuthSigner::BaseString(
            "GET", QUrl("http://photos.example.net/photos"),
            {{"file", "vacation.jpg"}, {"size", "original"}, {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
             {"oauth_token", "nnpp935s01sl7vtp"}, {"oauth_signature_method", "HMAC-SHA1"},
             {"oauth_timestamp", "137131202"}, {"oauth_nonce", "chapoH"}});
        // Checks the base string and the signature in one go, since a wrong byte in the base
        // string changes the whole HMAC.
        QCOMPARE(OAuthSigner::Signature(photos, "kd94hf93k423kf44", "pfsferu6ol9j7j98"),
                 QByteArray("MdpQcU8iPSUjWoN/UDMsK2sui9I="));
    }

    void signerRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("baseUri");
        // This row also holds a host in capitals, which must be signed in lower case, or a server
        // that normalises it would compute another signature.
        QTest::newRow("default https port dropped") << "https://API.xing.com:443/v1/users/me" << QByteArray("https%3A%2F%2Fapi.xing.com%2Fv1%2Fusers%2Fme");
        QTest::newRow("other port kept") << "https://api.xing.com:8443/v1" << QByteArray("https%3A%2F%2Fapi.xing.com%3A8443%2Fv1");
        // The query x=1 is absent from the expected URI, because a query is signed as parameters
        // and not as part of the address.
        QTest::newRow("http default port dropped") << "http://example.com:80/r?x=1" << QByteArray("http%3A%2F%2Fexample.com%2Fr");
    }
    void signerRules()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, baseUri);
        // With no parameters the third part is empty, but the ampersand before it stays.
        QCOMPARE(OAuthSigner::BaseString("GET", QUrl(url), {}), "GET&" + baseUri + "&");
        // Of the marks only the tilde stays as it is. The asterisk and the exclamation mark are
        // encoded too, which common URL encoders leave alone, and é is encoded as its two UTF-8
        // bytes, C3 and A9.
        QCOMPARE(OAuthSigner::PercentEncode(QString::fromUtf8("a b+~*é!")), QByteArray("a%20b%2B~%2A%C3%A9%21"));
        // Pinned clock and nonce give one signature, and the header carries it.
        OAuthSigner signer;
        // Time and nonce go into the signature, so both must be pinned before two calls can be
        // compared.
        signer.clock = [] { return 1700000000; };
        signer.nonce = [] { return QStringLiteral("fixed-nonce"); };
        const auto first = signer.signGet(QUrl(url), {{"fields", "a,b"}}, "key", "secret", "tok", "toksecret");
        const auto second = signer.signGet(QUrl(url), {{"fields", "a,b"}}, "key", "secret", "tok", "toksecret");
        QCOMPARE(first.authorization, second.authorization);
        QVERIFY(first.authorization.contains("oauth_nonce=\"fixed-nonce\""));
        QVERIFY(first.authorization.contains("oauth_version=\"1.0\""));
        // The comma is sent as %2C, the same form that was signed. For the third row this also
        // shows that the address's own query x=1 gives way to the parameters passed in.
        QVERIFY(first.url.toString().endsWith("?fields=a%2Cb"));
    }

    // Walks through the whole link: a request token and the address to authorise it, then the PIN
    // exchanged for the access token and its secret, which the client keeps in its two public
    // fields.
    void linkingFlow()
    {
        auto xing = client();
        QObject context;
        QString url, error;
        xing->startAuth(&context, [&](const QString &u, const QString &e) { url = u; error = e; });
        // Both strings start out null, and the callback is expected to set one of them, so waiting
        // for either covers success and failure alike.
        QTRY_VERIFY_WITH_TIMEOUT(!url.isNull() || !error.isNull(), 10000);
        QCOMPARE(url, m_server->baseUrl().toString() + "/v1/authorize?oauth_token=RT");
        bool finished = false;
        xing->finishAuth(FakeXingServer::Pin, &context, [&](const QString &e) { finished = true; error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        // A null error is the sign of success. An empty but non-null text would fail here.
        QVERIFY(error.isNull());
        QCOMPARE(xing->accessToken, QString("AT"));
        QCOMPARE(xing->accessTokenSecret, QString("ATS"));
        // A second finish without a new start is signed without a request token.
        finished = false;
        xing->finishAuth(FakeXingServer::Pin, &context, [&](const QString &) { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        // Looks at the last call, which is the second finish, so the first finish must have used
        // up the request token.
        QVERIFY(!m_server->calls().last().oauth.contains("oauth_token"));
        QVERIFY(xing->accessToken.isNull()); // the answer held none
        // This takes in the second finish as well: it brought no token, yet its signature was
        // still valid for the secrets that were used.
        for (const auto &call : m_server->calls()) {
            QVERIFY2(call.signatureValid, call.path.constData());
            QVERIFY(call.gzipped); // asked for, and decoded
        }
        // "oob" is OAuth's out-of-band callback: the user gets a PIN to type in, and no redirect
        // to a local address is needed.
        QCOMPARE(m_server->calls().first().query.value("oauth_callback"), QString("oob"));
    }

    void requestTokenWithoutSecretGivesNeitherUrlNorError()
    {
        m_server->requestTokenWithoutSecret();
        auto xing = client();
        QObject context;
        bool called = false;
        // Both start with a text, so that null afterwards proves the callback set them, and not
        // that they were left untouched.
        QString url = "unset", error = "unset";
        xing->startAuth(&context, [&](const QString &u, const QString &e) { called = true; url = u; error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(called, 10000);
        QVERIFY(url.isNull() && error.isNull());
    }

    void requestsAndErrors()
    {
        auto xing = client();
        xing->accessToken = "AT";
        xing->accessTokenSecret = "ATS";
        // An empty user ID stands for the owner of the token, as the path ending in "me" shows.
        const auto me = xing->userDetails(QString(), {"display_name"});
        QVERIFY(me);
        QCOMPARE(m_server->calls().last().path, QByteArray("/v1/users/me"));
        QCOMPARE(m_server->calls().last().query.value("fields"), QString("display_name"));
        // Lists are joined with commas and numbers turned into text, so that what is signed and
        // what is sent are the same strings.
        QCOMPARE(Xing::makeGETParameters({{"user_fields", QStringList{"id", "display_name"}}, {"limit", 100}}),
                 (QVariantMap{{"user_fields", "id,display_name"}, {"limit", "100"}}));

        // A wrong secret spoils the signature without touching the token, so the server answers
        // with its error document and the client turns that into a XingError.
        xing->accessTokenSecret = "wrong";
        std::optional<XingError> error;
        QVERIFY(!xing->userDetails("me", {}, &error));
        QVERIFY(error);
        QCOMPARE(error->errorName, QString("INVALID_OAUTH_SIGNATURE"));
        QCOMPARE(error->errorMessage, QString("Invalid OAuth signature"));

        xing->accessTokenSecret = "ATS";
        m_server->failContactsWithHtml();
        // The optional still holds the signature error. Without the reset, the check below could
        // not show that this call reported none.
        error.reset();
        QVERIFY(!xing->contacts(100, 0, QString(), {}, &error));
        QVERIFY(!error); // 500 with HTML: no result and no error

        const auto withErrors = XingError::errorWithJSONData(
            R"({"error_name":"INVALID_PARAMETERS","message":"Invalid","errors":[{"field":"limit","reason":"too big"},{"field":"x"}]})");
        // The second entry has a field but no reason and is left out, while the complete one is
        // kept.
        QVERIFY(withErrors && withErrors->errors);
        QCOMPARE(*withErrors->errors, (QMap<QString, QString>{{"limit", "too big"}}));
        QVERIFY(!XingError::errorWithJSONData("<html>"));
        // An error document without error_name is refused as a whole, even though it is valid JSON
        // and has a message.
        QVERIFY(!XingError::errorWithJSONData(R"({"message":"no name"})"));
        // With no list of errors in the document the map is absent, not empty.
        QVERIFY(!XingError::errorWithJSONData(R"({"error_name":"X","message":"Y"})")->errors);
    }

    void pagedDownload_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("quirk");
        QTest::addColumn<QStringList>("offsets");
        QTest::addColumn<int>("found");
        // The first page tells the total, so 250 contacts at 100 a page need the offsets 0, 100
        // and 200, and the last page is half full.
        QTest::newRow("250 contacts") << 250 << "" << QStringList{"0", "100", "200"} << 250;
        // The total is reached with the first page, so no second request is made to find an empty
        // page.
        QTest::newRow("exactly 100") << 100 << "" << QStringList{"0"} << 100;
        // Without a total nothing tells the client to go on, and it stops at 100 although the
        // server holds 250.
        QTest::newRow("no total: the first page") << 250 << "no total" << QStringList{"0"} << 100;
        // The total still promises 250, so the request for offset 100 is made. Its empty answer
        // must end the loop, or the client would ask for the same page again and again.
        QTest::newRow("an empty page ends it") << 250 << "empty at 100" << QStringList{"0", "100"} << 100;
    }
    void pagedDownload()
    {
        QFETCH(int, count);
        QFETCH(QString, quirk);
        QFETCH(QStringList, offsets);
        QFETCH(int, found);
        m_server->generateContacts(count);
        if (quirk == "no total")
            m_server->omitTotal();
        if (quirk == "empty at 100")
            m_server->emptyPageAt(100);
        store();
        XingIntegration xing;
        // The generated names all match "Person", so the number found equals the number
        // downloaded.
        const auto contacts = xing.GetContactsBySearchTerm("Person", entry(), Guid);
        QCOMPARE(contacts ? int(contacts->size()) : 0, found);
        // The local list from QFETCH hides the method of the same name, hence the this->.
        QCOMPARE(this->offsets(), offsets);
        for (const auto &call : m_server->calls()) {
            QCOMPARE(call.query.value("limit"), QString("100"));
            QCOMPARE(call.query.value("user_fields"), XingIntegration::XingFields().join(','));
        }
        // The pages share one connection, which spares a TLS handshake for each of them.
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void aDownloadThatNeverEndsIsCutAtTheOperationDeadline()
    {
        m_server->generateContacts(100);
        // With a claimed total the server goes on sending full pages beyond its 100 contacts, so
        // the download has no natural end.
        m_server->claimTotal(1000000000);
        // Set on the live services after they were made, and it still takes effect, so the client
        // must read the limit when it searches.
        m_profile->services->config.httpOperationTimeoutSeconds = 1;
        // Only the deadline binds here.
        m_profile->services->config.Set("xing", "maxContacts", 1000000000);
        // The cast comes before the shift, because shifting a 32-bit int by 40 is undefined.
        m_profile->services->config.httpMaxOperationBytes = qint64(1) << 40;
        store();
        XingIntegration xing;
        QElapsedTimer timer;
        timer.start();
        // The deadline gives no result at all, unlike the caps in the next test, where the
        // contacts collected so far are still searched.
        QVERIFY(!xing.GetContactsBySearchTerm("Person 1", entry(), Guid));
        // The limit is one second. The wide margin keeps a slow machine from failing the test.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // More than one request proves the download was cut while paging and did not fail at its
        // start.
        QVERIFY(m_server->calls().size() > 1);
    }

    // A server that claims more than it should: the download stops at the first cap it
    // reaches, the search works on what was collected, and one line names the cap.
    void aDownloadStopsAtItsCaps_data()
    {
        QTest::addColumn<qint64>("maxContacts");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("found");
        QTest::addColumn<QString>("line");
        // A page of 100 generated contacts is between 5 and 6.6 KB: three fit in 20,000 bytes.
        QTest::newRow("contacts") << qint64(250) << qint64(32) * 1024 * 1024 << 250 << "maxContacts";
        // Three pages come to at most 19,800 bytes, and a fourth takes the sum past 20,000. The
        // contacts of the first three pages remain, 300 in all.
        QTest::newRow("bytes") << qint64(1000000) << qint64(20000) << 300 << "maxOperationBytes";
    }
    void aDownloadStopsAtItsCaps()
    {
        QFETCH(qint64, maxContacts);
        QFETCH(qint64, maxBytes);
        QFETCH(int, found);
        QFETCH(QString, line);
        m_server->generateContacts(100);
        // The claimed total is beyond 32 bits, so a client that kept it in an int would get a
        // wrong number.
        m_server->claimTotal(qint64(1000000000000));
        m_profile->services->config.Set("xing", "maxContacts", maxContacts);
        m_profile->services->config.httpMaxOperationBytes = maxBytes;
        store();
        SystemLog::Capture log;
        XingIntegration xing;
        const auto contacts = xing.GetContactsBySearchTerm("Person", entry(), Guid);
        // Reaching a cap is no failure: the list must be present.
        QVERIFY(contacts);
        QCOMPARE(contacts->size(), found);
        // One line for the whole download, not one for each page, and the next check looks for the
        // name of the cap in it.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(line), qPrintable(log.lines().first()));
        // The contact cap needs three requests. The byte cap may need a fourth, since a page's
        // size is known only as it arrives.
        QVERIFY(m_server->calls().size() <= 4); // no request past the cap
    }

    void anHttpApiBaseIsRefusedBeforeAnyRequest()
    {
        m_server->generateContacts(3);
        // Only the scheme changes, so host and port still lead to a live server, and a request
        // sent in spite of it would have somewhere to go.
        m_profile->services->config.Set("xing", "apiBaseUrl", m_server->baseUrl().toString().replace("https:", "http:"));
        store();
        SystemLog::Capture log;
        XingIntegration xing;
        QVERIFY(!xing.GetContactsBySearchTerm("Person", entry(), Guid));
        // The refusal must come before the first request, because a plain one would carry the
        // token in readable form.
        QCOMPARE(m_server->calls().size(), 0);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains("[xing] apiBaseUrl"), qPrintable(log.lines().first()));
    }

    void matchingAndMapping()
    {
        // XING separates country, area and number with bars, and any part of an entry may be null
        // or absent. The first person fills the fields that are mapped, the second has nulls where
        // the addresses should be.
        m_server->setContacts({
            QJsonObject{{"id", "u1"}, {"display_name", QString::fromUtf8("Jörg Müller")},
                        {"business_address", QJsonObject{{"phone", "49|40|1234567"}, {"mobile_phone", "+49 170 1"},
                                                         {"city", "Hamburg"}, {"street", "Hafen 1"}, {"zip_code", "20457"},
                                                         {"fax", QJsonValue::Null}}},
                        {"private_address", QJsonObject{{"mobile_phone", "49||555"}}},
                        {"active_email", "j@example.com"},
                        {"web_profiles", QJsonObject{{"homepage", QJsonArray{"https://mueller.example", "https://b.example"}}}},
                        {"professional_experience", QJsonObject{{"primary_company", QJsonObject{{"name", "Hafen AG"}}}}}},
            // A field the download did not ask for is never read, though the server sends it.
            QJsonObject{{"id", "u2"}, {"display_name", "Nil Person"}, {"business_address", QJsonValue::Null},
                        {"private_address", QJsonValue::Null}, {"interests", QString::fromUtf8("Müller")}},
        });
        store();
        XingIntegration xing;
        // Case is ignored for umlauts too. The second person's interests contain the term as well,
        // so a single hit shows that this field was not searched.
        QCOMPARE(names(xing.GetContactsBySearchTerm(QString::fromUtf8("MÜLLER"), entry(), Guid)),
                 QStringList{QString::fromUtf8("Jörg Müller")});
        // The second person has null addresses. A null must not turn into a text "null" that a
        // search could find.
        QCOMPARE(names(xing.GetContactsBySearchTerm("null", entry(), Guid)), QStringList());
        // The bars are skipped in the comparison: "49|40|1234567" gives 49401234567, which begins
        // with 4940123.
        QCOMPARE(names(xing.GetContactsByTelephoneNumber("4940123", entry(), Guid)), QStringList{QString::fromUtf8("Jörg Müller")});
        // With no region set, the same digits behind a plus sign find nothing.
        QVERIFY(!xing.GetContactsByTelephoneNumber("+4940123", entry(), Guid));
        QVERIFY(!xing.GetContactsByTelephoneNumber("4940", entry(), Guid)); // fewer than 5 characters
        // Folded names, and the same number written as an exchange delivers it.
        QCOMPARE(names(xing.GetContactsBySearchTerm("muller", entry(), Guid)), QStringList{QString::fromUtf8("Jörg Müller")});
        // Folding does not make the match loose: ä in the term does not stand for the e in
        // "Müller".
        QVERIFY(!xing.GetContactsBySearchTerm(QString::fromUtf8("mülär"), entry(), Guid));
        // With a region both spellings lead to the same number: the leading 0 of 040 is replaced
        // by 49, and the 00 of 0049 is the international prefix.
        m_profile->services->config.numbersRegion = "DE";
        QCOMPARE(names(xing.GetContactsByTelephoneNumber("040 1234567", entry(), Guid)), QStringList{QString::fromUtf8("Jörg Müller")});
        QCOMPARE(names(xing.GetContactsByTelephoneNumber("0049401234567", entry(), Guid)),
                 QStringList{QString::fromUtf8("Jörg Müller")});
        m_profile->services->config.numbersRegion.clear();
        QVERIFY(!xing.GetContactsByTelephoneNumber("040 1234567", entry(), Guid)); // no region: the digit rule alone
        // The employer's name lies two objects deep in professional_experience, so finding it
        // shows that the search goes down into nested objects.
        const Contact c = xing.GetContactsBySearchTerm("Hafen AG", entry(), Guid)->first();
        // The bars become hyphens, and a plus is put before the country code: "49|40|1234567"
        // turns into "+49-40-1234567".
        QCOMPARE(c.TelephoneNumberOne(), QString("+49-40-1234567"));
        // A number that has its plus and no bars passes through unchanged.
        QCOMPARE(c.TelephoneNumberTwo(), QString("+49 170 1"));
        QCOMPARE(c.TelephoneNumberThree(), QString("+49-555")); // the private mobile, "||" as one
        QCOMPARE(c.Town(), QString("Hamburg"));
        QCOMPARE(c.Street(), QString("Hafen 1"));
        QCOMPARE(c.PostalCode(), QString("20457"));
        QCOMPARE(c.Email(), QString("j@example.com"));
        // The homepage is a list of two addresses, and the first one is taken.
        QCOMPARE(c.WebAddress(), QString("https://mueller.example"));
        QCOMPARE(c.Company(), QString("Hafen AG"));
        QCOMPARE(c.ID(), QString("u1"));
        // The type's name and the instance's ID go with the contact, so that a later action can be
        // led back to where it came from.
        QCOMPARE(c.ForeignKey(), QString("Xing"));
        QCOMPARE(c.INTERNALIntegrationUUID(), Guid);
        QVERIFY(c.DisplayTel().isEmpty());

        // Whole numbers of any size in plain decimal, never in exponent form.
        QVERIFY(XingIntegration::ObjectContainsTerm(QVariant(1e20), "100000000000000000000"));
        // 9.3e18 lies just above the largest signed 64-bit value, about 9.22e18, and 1e20 above
        // the largest unsigned one, so converting through an integer would give wrong digits for
        // them.
        QVERIFY(XingIntegration::ObjectContainsTerm(QVariant(9.3e18), "9300000000000000000"));
        QVERIFY(!XingIntegration::ObjectContainsTerm(QVariant(1e20), "e+20"));
        // A JSON number arrives as a double, and a whole one must read as "42", without a decimal
        // part.
        QVERIFY(XingIntegration::ObjectContainsTerm(QVariant(42.0), "42"));
        // Base letters and names without their apostrophes and hyphens, as the address book finds them.
        const QVariantMap people{{"display_name", QString::fromUtf8("Søren Østergård")}, {"last", "O'Brien"},
                                 {"company", "Al-Hassan"}};
        // A hyphen in the name may be typed, replaced by a blank or left out, and an apostrophe
        // may be typed or left out.
        for (const char *term : {"soren", "ostergard", "obrien", "o'brien", "alhassan", "al hassan", "al-hassan"})
            QVERIFY2(XingIntegration::ObjectContainsTerm(people, QString::fromUtf8(term)), term);
        // The folding works one way: "soren" finds "Søren", but a term typed with ø does not find
        // a plain o.
        QVERIFY(!XingIntegration::ObjectContainsTerm(QVariantMap{{"display_name", "Soren"}}, QString::fromUtf8("søren")));
        // Plain ASCII in any case, against a term folded from any case (ß as ss).
        const QVariantMap plain{{"display_name", "ANNA Weiss"}, {"company", "Example GmbH"}};
        // "xample" shows that a match may start inside a word, and "weiß" that ß in the term finds
        // a plain "ss".
        for (const char *term : {"anna", "ANNA WEISS", "weiß", "example gmbh", "xample"})
            QVERIFY2(XingIntegration::ObjectContainsTerm(plain, QString::fromUtf8(term)), term);
        // Blanks count as typed: two do not match one, and none does not match one either. The
        // leniency shown above for hyphens does not extend to them.
        for (const char *term : {"anna  weiss", "annaw", "examplegmbh"})
            QVERIFY2(!XingIntegration::ObjectContainsTerm(plain, QString::fromUtf8(term)), term);
        // A number that starts with 0 gets no plus, since "+0049" would be no valid number.
        QCOMPARE(XingIntegration::PhoneFormat("0049|40"), QString("0049-40"));
        // An existing plus is not doubled.
        QCOMPARE(XingIntegration::PhoneFormat("+49|40"), QString("+49-40"));
        // An empty number stays empty and does not become a lone plus.
        QCOMPARE(XingIntegration::PhoneFormat(""), QString(""));
    }

    void nothingWithoutTokensOrKeyAndOneCharacterDeliversOnce()
    {
        XingIntegration xing;
        Recorder recorder;
        store();
        // One character is too short for a search, but the delegate must still hear back, or a
        // caller waiting for this request would wait for ever.
        xing.AsyncGetContactsBySearchTerm("P", entry(), Guid, "req", &recorder);
        // Read straight after the call, with no wait: the delivery has been made by the time the
        // method returns.
        QCOMPARE(recorder.deliveries, QList<bool>{false});
        // The instance is enabled but has neither token, so there is nothing to sign a request
        // with, and the server must see no call.
        IntegrationSettings(*m_profile->services).Write(Guid, {{Keys::QelIntegrationEnabled, true}});
        QVERIFY(!xing.GetContactsBySearchTerm("Person", entry(), Guid));
        QVERIFY(m_server->calls().isEmpty());

        store();
        // An empty QVariant unsets the key. The tokens are stored again just before, so the log
        // line can come from the absent key alone.
        m_profile->services->config.Set("xing", "consumerKey", QVariant());
        SystemLog::Capture log;
        QVERIFY(!xing.GetContactsBySearchTerm("Person", entry(), Guid));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith("Xing: no application key is configured"));
        QVERIFY(m_server->calls().isEmpty());

        m_profile->services->config.Set("xing", "consumerKey", FakeXingServer::ConsumerKey);
        m_server->generateContacts(3);
        xing.AsyncGetContactsBySearchTerm("Person", entry(), Guid, "req-2", &recorder);
        // One more entry, not two: a request is delivered once, and this one with a list.
        QCOMPARE(recorder.deliveries, (QList<bool>{false, true}));
        // Every delivery says which request, which type and which instance it is for.
        QCOMPARE(recorder.addressed, (QStringList{"req|Xing|" + Guid, "req-2|Xing|" + Guid}));
        m_server->setContacts({});
    }

    // The private address: its numbers are matched, its phone (before its mobile)
    // is the third number; an id is taken only from a non-empty text.
    void privateAddressAndIds()
    {
        // The first ID is an empty text and the second a number, the two forms that must not be
        // taken over as they are.
        m_server->setContacts({
            QJsonObject{{"id", ""}, {"display_name", "Empty Id"},
                        {"private_address", QJsonObject{{"phone", "49|30|777888"}, {"mobile_phone", "49|170|999"}}}},
            QJsonObject{{"id", 42}, {"display_name", "Number Id"}, {"private_address", QJsonObject{{"mobile_phone", "49|170|555"}}}},
        });
        store();
        XingIntegration xing;
        // The search need not start at the country code: 30777888 lies inside 4930777888, the
        // private phone.
        QCOMPARE(names(xing.GetContactsByTelephoneNumber("30777888", entry(), Guid)), QStringList{"Empty Id"});
        // The private mobile is matched as well, although the contact shows the private phone and
        // not this number.
        QCOMPARE(names(xing.GetContactsByTelephoneNumber("170999", entry(), Guid)), QStringList{"Empty Id"});
        const auto all = xing.GetContactsBySearchTerm("Id", entry(), Guid);
        // The contacts keep the server's order, which the checks by position below rely on.
        QVERIFY(all && all->size() == 2);
        QCOMPARE(all->at(0).TelephoneNumberThree(), QString("+49-30-777888")); // the phone, not the mobile
        QCOMPARE(all->at(1).TelephoneNumberThree(), QString("+49-170-555"));   // the mobile, without a phone
        // A UUID written without braces has 36 characters, so the length alone tells a fresh ID
        // from "" and from "42".
        QCOMPARE(all->at(0).ID().size(), 36); // a fresh one, not ""
        QCOMPARE(all->at(1).ID().size(), 36); // a number is no id text
    }

    // The view's Delete removes both tokens from the credential store.
    void deleteRemovesBothTokens()
    {
        store();
        XingIntegration integration;
        const auto view = integration.GetSettingsView(Guid, false);
        view->view();
        QVERIFY(view->DeleteButtonClick());
        // The settings are gone as a whole, not merely switched off.
        QVERIFY(!IntegrationSettings(*m_profile->services).Read(Guid));
        // The tokens are kept in the credential store apart from the other settings, so removing
        // the settings would not prove them gone. The store is asked directly, and Absent differs
        // from a look-up that failed.
        QCOMPARE(m_profile->services->credentials()->read(Guid, Keys::QelIntegrationToken).status, CredentialLookup::Absent);
        QCOMPARE(m_profile->services->credentials()->read(Guid, Keys::QelIntegrationSecret).status, CredentialLookup::Absent);
    }

    // The asynchronous request's own texts: a failed connection, then the account
    // name's "%@ %@" with nothing to fill in.
    void asynchronousFailuresAreLoggedInTheirOwnWords()
    {
        store(true);
        // Nothing listens on this port, so the connection itself fails and no answer is there to
        // be read.
        m_profile->services->config.Set("xing", "apiBaseUrl", "https://127.0.0.1:" + QString::number(Qel::Test::RawHttpServer::urlWithoutServer().port()));
        SystemLog::Capture log;
        XingIntegration integration;
        const auto view = integration.GetSettingsView(Guid, false);
        view->view();
        // The label gets its text when the failed request comes back through the event loop, hence
        // the wait.
        QTRY_COMPARE_WITH_TIMEOUT(view->control<QLabel>("LinkedAccountLbl")->text(), QString("Unknown"), 10000);
        // Waits for at least two lines, and the check below then demands exactly two, so a surplus
        // line fails too.
        QTRY_VERIFY_WITH_TIMEOUT(log.lines().size() >= 2, 5000);
        // The synchronous request's line goes on with ", data:", which must be absent here. The
        // second line is the name and the message, both empty, around the blank between them.
        QVERIFY2(log.lines().size() == 2 && log.lines().at(0).startsWith("NSURLConnection failed, error: ")
                     && !log.lines().at(0).contains(", data:") && log.lines().at(1) == " ",
                 qPrintable(log.lines().join(" | ")));
    }

    // Empty tokens in the access answer are no link: nothing is stored.
    void emptyAccessTokensStoreNothing()
    {
        m_server->emptyAccessTokens();
        XingIntegration integration;
        const auto view = integration.GetSettingsView(Guid, true);
        view->view();
        QWidget *pinBox = view->control<QWidget>("PINBox");
        view->control<QAbstractButton>("LinkButton")->click();
        // The PIN box appears once the request token has arrived, so the PIN cannot be typed
        // before there is a token to use it with.
        QTRY_VERIFY_WITH_TIMEOUT(!pinBox->isHidden(), 10000);
        view->control<QLineEdit>("PINCodeBox")->setText(FakeXingServer::Pin);
        view->control<QAbstractButton>("PINOKButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->calls().size() >= 3, 10000); // request, access, the account's name
        // The third call being counted does not mean that its answer has been handled. Waiting for
        // pending() to reach zero makes sure that nothing can be stored after the check below.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<XingView *>(view.get())->pending(), 0, 10000);
        QVERIFY(!IntegrationSettings(*m_profile->services).Read(Guid));
    }

    // The texts of the link's and the pop's failures: "Error %@" with the connection's
    // error, and "%@ %@" with the error document's name and message.
    void linkAndPopFailuresInTheirOwnWords()
    {
        m_profile->services->config.Set("xing", "apiBaseUrl", "https://127.0.0.1:" + QString::number(Qel::Test::RawHttpServer::urlWithoutServer().port()));
        {
            // The block ends the view, the integration and the capture before the profile they
            // work with is replaced further down.
            SystemLog::Capture log;
            XingIntegration integration;
            const auto view = integration.GetSettingsView(Guid, true);
            view->view();
            view->control<QAbstractButton>("LinkButton")->click();
            auto *account = view->control<QLabel>("LinkedAccountLbl");
            QTRY_VERIFY_WITH_TIMEOUT(account->text().startsWith("Link failed: "), 10000);
            // "Error " has six characters, so a longer line proves that the connection's own error
            // text follows it.
            QVERIFY2(log.lines().size() == 1 && log.lines().first().startsWith("Error ") && log.lines().first().size() > 6,
                     qPrintable(log.lines().join(" | ")));
        }
        cleanup(); // the old profile must go before the new one is current
        init();    // the peer's own address again
        // The token is one the server did not issue, so the request arrives and is refused with an
        // error document, the second kind of failure.
        IntegrationSettings(*m_profile->services)
            .Write(Guid, {{Keys::QelIntegrationName, "XING"}, {Keys::QelIntegrationToken, "BAD"},
                          {Keys::QelIntegrationSecret, "ATS"}, {Keys::QelIntegrationEnabled, true}});
        SystemLog::Capture log;
        XingIntegration xing;
        Contact contact;
        contact.setID("u1");
        xing.PopContact(contact, Guid);
        QCOMPARE(log.lines(), QStringList{"INVALID_OAUTH_SIGNATURE Invalid OAuth signature"}); // its name, a blank, its message
        // A failed look-up must not open any address.
        QVERIFY(m_profile->opened().isEmpty());
    }

    void popOpensTheProfileEvenWhenDisabled()
    {
        // Disabling an instance stops its searches, but a contact found earlier can still be
        // opened.
        store(false);
        m_server->setPermalink("u1", "https://www.xing.com/profile/Joerg_Mueller");
        // The address comes from the server's answer and is therefore checked before it is opened.
        // This one has a scheme that is not for the web.
        m_server->setPermalink("u2", "javascript:alert(1)");
        XingIntegration xing;
        Contact contact;
        contact.setID("u1");
        xing.PopContact(contact, Guid);
        QCOMPARE(m_profile->opened(), QList<QUrl>{QUrl("https://www.xing.com/profile/Joerg_Mueller")});
        contact.setID("u2");
        xing.PopContact(contact, Guid); // not a web address: not opened
        contact.setID("nobody");
        xing.PopContact(contact, Guid); // no such user: nothing
        // Still the single address from the first pop, so neither of the two calls above opened
        // anything.
        QCOMPARE(m_profile->opened().size(), 1);
        // An id that would step to another resource is not sent at all.
        const int sent = int(m_server->calls().size());
        // Each of these would change the request's target if put into the path: by stepping up, by
        // starting a query, by an encoded slash or by a further segment.
        for (const char *id : {"../me/contacts", "u1?fields=x", "u1%2F..", "me/contacts"}) {
            contact.setID(id);
            xing.PopContact(contact, Guid);
        }
        // The count of calls matters here, because a request that was sent and then refused would
        // leave the list of opened addresses unchanged too.
        QCOMPARE(int(m_server->calls().size()), sent);
        QCOMPARE(m_profile->opened().size(), 1);
    }

    void theViewLinksAnAccount()
    {
        XingIntegration integration;
        const auto controller = integration.GetSettingsView(Guid, true);
        // The cast gives access to what XingView adds, such as pending(). The controller keeps the
        // ownership.
        auto *view = static_cast<XingView *>(controller.get());
        view->view();
        QCOMPARE(view->IntegrationNameBox()->text(), QString("Xing Integration"));
        QVERIFY(m_server->calls().isEmpty()); // a new instance asks nothing
        QWidget *pinBox = view->control<QWidget>("PINBox");
        QVERIFY(pinBox->isHidden());

        view->control<QAbstractButton>("LinkButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pinBox->isHidden(), 10000);
        // The browser is sent to the authorise address for the request token just received, and
        // there the user gets the PIN.
        QCOMPARE(m_profile->opened().last().toString(), m_server->baseUrl().toString() + "/v1/authorize?oauth_token=RT");
        // Cancel: hidden, nothing stored.
        view->control<QAbstractButton>("PINCancelButton")->click();
        QVERIFY(pinBox->isHidden());
        QVERIFY(!IntegrationSettings(*m_profile->services).Read(Guid));

        // Linking starts anew after a cancel, with a fresh request token, and the box must come up
        // again.
        view->control<QAbstractButton>("LinkButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pinBox->isHidden(), 10000);
        view->control<QLineEdit>("PINCodeBox")->setText(FakeXingServer::Pin);
        view->control<QAbstractButton>("PINOKButton")->click();
        auto *account = view->control<QLabel>("LinkedAccountLbl");
        // The name is asked for with the new tokens, so its arrival shows that they work as well.
        QTRY_COMPARE_WITH_TIMEOUT(account->text(), QString("Ann Lee"), 10000);
        // Stored before any Save, and kept by it.
        QCOMPARE(IntegrationSettings(*m_profile->services).Read(Guid)->value(Keys::QelIntegrationToken).toString(), QString("AT"));
        QVERIFY(view->SaveButtonClick());
        const auto stored = IntegrationSettings(*m_profile->services).Read(Guid);
        // The view has no field for the secret, so a Save that wrote only what the fields hold
        // would lose it.
        QCOMPARE(stored->value(Keys::QelIntegrationSecret).toString(), QString("ATS"));
        QCOMPARE(stored->value(Keys::QelIntegrationName).toString(), QString("Xing Integration"));
        // Read() puts the tokens together with the other settings, so the check above cannot tell
        // where they lie. The plain preferences must not contain them.
        QVERIFY(!m_profile->preferences().value(Guid).toMap().contains(Keys::QelIntegrationToken)); // secrets

        // A wrong PIN: "Unknown", and the tokens stay.
        view->control<QAbstractButton>("LinkButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pinBox->isHidden(), 10000);
        view->control<QLineEdit>("PINCodeBox")->setText("0000");
        view->control<QAbstractButton>("PINOKButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(account->text(), QString("Unknown"), 10000);
        // A failed new link leaves the old one usable: the stored token is replaced only by a good
        // one.
        QCOMPARE(IntegrationSettings(*m_profile->services).Read(Guid)->value(Keys::QelIntegrationToken).toString(), QString("AT"));
        // Lets the last request finish while the view and the profile still exist.
        QTRY_COMPARE_WITH_TIMEOUT(view->pending(), 0, 10000);
    }

    void anEnabledInstanceShowsItsAccount()
    {
        store(true);
        XingIntegration integration;
        const auto controller = integration.GetSettingsView(Guid, false);
        controller->view();
        // An existing instance asks for the account's name as soon as its view is made, without a
        // click.
        QTRY_COMPARE_WITH_TIMEOUT(controller->control<QLabel>("LinkedAccountLbl")->text(), QString("Ann Lee"), 10000);
        store(false);
        const auto disabled = integration.GetSettingsView(Guid, false);
        // Counted before view(), since that is the call that would send the request.
        const int before = int(m_server->calls().size());
        disabled->view();
        // That no request comes cannot be waited for as a condition, so the event loop runs for a
        // fixed time in which one would have shown up.
        QTest::qWait(200);
        QCOMPARE(int(m_server->calls().size()), before); // a disabled one asks nothing
    }
};

// The view tests make real widgets, which need the full application object and not just the core
// one.
QTEST_MAIN(TestXing)
#include "test_Xing.moc"

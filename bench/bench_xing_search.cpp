// A contact search through the handler against a local HTTPS XING API peer holding
// 1,000 contacts: the time from the host's call to the delivery, and the requests and
// TCP connections one search costs (the whole list is fetched in pages of 100).

#include "NetworkBench.h"
#include "core/QelIntegrationsHandler.h"
#include "integrations/BuiltInIntegrations.h"
#include "platform/SystemLog.h"

#include "FakeXingServer.h"
#include "core/OAuthSigner.h"
#include "integrations/xing/XingIntegration.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <benchmark/benchmark.h>

using namespace Qel;
using Qel::Test::FakeXingServer;

namespace {

// A local XING peer holding 1,000 contacts, and a profile with one linked instance
// of it (the tokens the fake peer hands out for its PIN).
struct XingPeer
{
    XingPeer()
        : server(QStringLiteral(QEL_TEST_TLS_DIR "/server.pem"), QStringLiteral(QEL_TEST_TLS_DIR "/server.key"))
    {
        server.generateContacts(1000);
        InstallationConfig config;
        config.extraCaBundle = QStringLiteral(QEL_TEST_TLS_DIR "/ca.pem");
        config.Set("xing", "apiBaseUrl", server.baseUrl().toString());
        config.Set("xing", "consumerKey", FakeXingServer::ConsumerKey);
        config.Set("xing", "consumerSecret", FakeXingServer::ConsumerSecret);
        services = QelBench::OneInstance(dir, config, "Xing", "bench-xing",
                                         {{Keys::QelIntegrationToken, "AT"}, {Keys::QelIntegrationSecret, "ATS"}});
    }
    FakeXingServer server;
    QTemporaryDir dir;
    std::shared_ptr<Services> services;
};

void BM_XingSearch(benchmark::State &state)
{
    XingPeer peer;
    FakeXingServer &server = peer.server;
    QelIntegrationsHandler handler(QStringList{"bench"}, BuiltInIntegrations);
    QelBench::CountingDelegate delegate;
    SystemLog::Capture quiet;
    // Once per process, not per search: the system's CA store is read on the first
    // handshake (the floor trusts the test CA alone).
    handler.FindIntegrationsWithGeneralSearchTerm(QStringLiteral("Person 99"), QStringLiteral("all"), "warm-up", &delegate);
    QelBench::WaitFor("warm-up");
    const qsizetype warmCalls = server.calls().size();
    const int warmConnections = server.connectionCount();
    int n = 0;
    for (auto _ : state) {
        const QString request = QStringLiteral("req-%1").arg(++n);
        handler.FindIntegrationsWithGeneralSearchTerm(QStringLiteral("Person 99"), QStringLiteral("all"), request, &delegate);
        QelBench::WaitFor(request);
    }
    const double searches = double(state.iterations());
    state.counters["contacts"] = delegate.found;
    state.counters["requests/search"] = double(server.calls().size() - warmCalls) / searches;
    state.counters["tcp/search"] = double(server.connectionCount() - warmConnections) / searches;
    bool gzipped = true;
    for (const FakeXingServer::Call &call : server.calls())
        gzipped = gzipped && call.gzipped && call.signatureValid;
    // "Person 99" and "Person 990" to "Person 999".
    if (delegate.found != 11 || !gzipped)
        state.SkipWithError("the search did not find its 11 contacts over signed, gzip-encoded answers");
}
BENCHMARK(BM_XingSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same search called directly, without the handler's queue and delivery: what
// the integration itself costs.
void BM_XingSearchDirect(benchmark::State &state)
{
    XingPeer peer;
    XingIntegration xing;
    const QVariantMap entry{{Keys::QelIntegrationName, "Xing"}, {Keys::QelIntegrationID, "bench-xing"}};
    SystemLog::Capture quiet;
    xing.GetContactsBySearchTerm(QStringLiteral("Person 99"), entry, "bench-xing"); // the CA store, once
    for (auto _ : state) {
        const auto found = xing.GetContactsBySearchTerm(QStringLiteral("Person 99"), entry, "bench-xing");
        if (!found || found->size() != 11)
            state.SkipWithError("the search did not find its 11 contacts");
    }
}
BENCHMARK(BM_XingSearchDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

// The floor of that search: one bare libcurl handle per search (one connection, one
// handshake), the same ten signed, gzip-encoded GETs to the same peer, the answers
// decoded and dropped. What BM_XingSearch costs beyond it is its own work: the
// client's requests, reading the JSON, matching the entries.
void BM_XingSearchFloor(benchmark::State &state)
{
    const QString tls = QStringLiteral(QEL_TEST_TLS_DIR);
    FakeXingServer server(tls + "/server.pem", tls + "/server.key");
    server.generateContacts(1000);
    const QByteArray ca = QFile::encodeName(tls + "/ca.pem");
    const QString fields = XingIntegration::XingFields().join(QLatin1Char(','));
    OAuthSigner signer;
    for (auto _ : state) {
        CURL *curl = curl_easy_init(); // a new connection and handshake, as each search makes
        for (int page = 0; page < 10; ++page) {
            QUrl url = server.baseUrl();
            url.setPath(QStringLiteral("/v1/users/me/contacts"));
            const OAuthSigner::SignedGet get = signer.signGet(
                url, {{"limit", "100"}, {"offset", QString::number(page * 100)}, {"user_fields", fields}},
                FakeXingServer::ConsumerKey, FakeXingServer::ConsumerSecret, "AT", "ATS");
            const QByteArray address = get.url.toEncoded();
            curl_slist *headers = curl_slist_append(nullptr, ("Authorization: " + get.authorization).constData());
            headers = curl_slist_append(headers, "Cache-Control: no-cache");
            curl_easy_setopt(curl, CURLOPT_URL, address.constData());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK
                || status != 200)
                state.SkipWithError("a page did not come");
            curl_slist_free_all(headers);
        }
        curl_easy_cleanup(curl);
    }
    state.counters["tcp/search"] = double(server.connectionCount()) / double(state.iterations());
}
BENCHMARK(BM_XingSearchFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

// A caller look-up through the handler against a local HTTPS SugarCRM server that waits
// 20 ms before every answer: the time from the host's call to the delivery, and the TCP
// connections and TLS handshakes one look-up (one login, four module queries) costs.
// Beside it its floor: a bare libcurl handle making one connection, one handshake and
// the same five exchanges with the same server.

#include "NetworkBench.h"
#include "core/QelIntegrationsHandler.h"
#include "integrations/BuiltInIntegrations.h"
#include "platform/SystemLog.h"

#include "FakeSugarServer.h"
#include "integrations/sugarcrm/SugarCRMIntegration.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

using namespace Qel;
using Qel::Test::FakeSugarServer;

namespace {

void BM_SugarCRMCallerLookup(benchmark::State &state)
{
    const QString tls = QStringLiteral(QEL_TEST_TLS_DIR);
    FakeSugarServer server(std::chrono::milliseconds(20), tls + "/server.pem", tls + "/server.key");
    server.addRecord("Contacts", {"c-1", {{"first_name", "Anna"}, {"last_name", "Berg"}, {"phone_work", "+49 89 1234567"}}});
    server.addRecord("Accounts", {"a-1", {{"name", "Acme"}, {"phone_office", "+49 89 1234567"}}});

    QTemporaryDir dir;
    InstallationConfig config;
    config.extraCaBundle = tls + "/ca.pem";
    const auto services = QelBench::OneInstance(dir, config, "SugarCRM", "bench-sugarcrm",
                                                {{Keys::QelIntegrationUsername, "admin"},
                                                 {Keys::QelIntegrationPassword, "s3cret"},
                                                 {Keys::QelIntegrationURL, server.url("/sugar/").toString()}});

    QelIntegrationsHandler handler(QStringList{"bench"}, BuiltInIntegrations);
    QelBench::WaitingDelegate delegate;
    SystemLog::Capture quiet;
    int found = 0;
    for (auto _ : state) {
        handler.FindIntegrationContactsByTelephoneNumber(QStringLiteral("1234567"), QStringLiteral("req"), &delegate);
        found = delegate.wait();
    }
    const double lookups = double(state.iterations());
    state.counters["contacts"] = found;
    state.counters["requests/lookup"] = double(server.calls().size()) / lookups;
    state.counters["tcp/lookup"] = double(server.connectionCount()) / lookups;
    state.counters["tls/lookup"] = double(server.handshakeCount()) / lookups;
    if (found != 2)
        state.SkipWithError("the look-up did not find the two records");
}
BENCHMARK(BM_SugarCRMCallerLookup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

void BM_SugarCRMFloor(benchmark::State &state)
{
    const QString tls = QStringLiteral(QEL_TEST_TLS_DIR);
    FakeSugarServer server(std::chrono::milliseconds(20), tls + "/server.pem", tls + "/server.key");
    const QByteArray url = server.url("/sugar/soap.php").toEncoded();
    const QByteArray ca = (tls + "/ca.pem").toUtf8();
    const QByteArray body = "<?xml version=\"1.0\"?><x/>";
    long status = 0;
    for (auto _ : state) {
        CURL *curl = curl_easy_init(); // a new connection and handshake, as each look-up makes
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        for (int exchange = 0; exchange < 5; ++exchange) {
            if (curl_easy_perform(curl) != CURLE_OK)
                state.SkipWithError("an exchange failed");
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
    }
    state.counters["tcp/lookup"] = double(server.connectionCount()) / double(state.iterations());
    state.counters["tls/lookup"] = double(server.handshakeCount()) / double(state.iterations());
    if (status == 0)
        state.SkipWithError("no answer");
}
BENCHMARK(BM_SugarCRMFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();

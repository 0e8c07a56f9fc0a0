// A contact search through the handler against a local HTTPS XING API peer holding
// 1,000 contacts: the time from the host's call to the delivery, and the requests and
// TCP connections one search costs (the whole list is fetched in pages of 100).

#include "NetworkBench.h"
#include "core/QelIntegrationsHandler.h"
#include "integrations/BuiltInIntegrations.h"
#include "platform/SystemLog.h"

#include "FakeXingServer.h"

#include <benchmark/benchmark.h>

using namespace Qel;
using Qel::Test::FakeXingServer;

namespace {

void BM_XingSearch(benchmark::State &state)
{
    const QString tls = QStringLiteral(QEL_TEST_TLS_DIR);
    FakeXingServer server(tls + "/server.pem", tls + "/server.key");
    server.generateContacts(1000);
    QTemporaryDir dir;
    InstallationConfig config;
    config.extraCaBundle = tls + "/ca.pem";
    config.xingApiBaseUrl = server.baseUrl().toString();
    config.xingConsumerKey = FakeXingServer::ConsumerKey;
    config.xingConsumerSecret = FakeXingServer::ConsumerSecret;
    // The tokens the fake peer hands out for its PIN.
    const auto services = QelBench::OneInstance(dir, config, "Xing", "bench-xing",
                                                {{Keys::QelIntegrationToken, "AT"}, {Keys::QelIntegrationSecret, "ATS"}});
    QelIntegrationsHandler handler(QStringList{"bench"}, BuiltInIntegrations);
    QelBench::CountingDelegate delegate;
    SystemLog::Capture quiet;
    int n = 0;
    for (auto _ : state) {
        const QString request = QStringLiteral("req-%1").arg(++n);
        handler.FindIntegrationsWithGeneralSearchTerm(QStringLiteral("Person 99"), QStringLiteral("all"), request, &delegate);
        QelBench::WaitFor(request);
    }
    const double searches = double(state.iterations());
    state.counters["contacts"] = delegate.found;
    state.counters["requests/search"] = double(server.calls().size()) / searches;
    state.counters["tcp/search"] = double(server.connectionCount()) / searches;
    bool gzipped = true;
    for (const FakeXingServer::Call &call : server.calls())
        gzipped = gzipped && call.gzipped && call.signatureValid;
    // "Person 99" and "Person 990" to "Person 999".
    if (delegate.found != 11 || !gzipped)
        state.SkipWithError("the search did not find its 11 contacts over signed, gzip-encoded answers");
}
BENCHMARK(BM_XingSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

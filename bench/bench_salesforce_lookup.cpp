// A caller look-up through the handler against a local HTTPS Salesforce partner API
// peer that waits 20 ms before every answer: the time from the host's call to the
// delivery, and the requests, TCP connections and TLS handshakes one look-up costs.

#include "NetworkBench.h"
#include "core/QelIntegrationsHandler.h"
#include "integrations/BuiltInIntegrations.h"
#include "platform/SystemLog.h"

#include "FakeSalesforceServer.h"
#include "integrations/salesforce/SalesForceIntegration.h"

#include <benchmark/benchmark.h>

using namespace Qel;
using Qel::Test::FakeSalesforceServer;

namespace {

// Times a caller look-up end to end, from the handler call until the request is reported finished.
// The TLS peer with its one contact, the profile and the handler are set up once; each iteration
// then sends one request and sleeps in WaitFor's event loop until it ends. The server's counters
// are read after the loop, so whatever only the first look-up needs is spread over all of them.
// main creates the application object before any benchmark, as that event loop needs it.
void BM_SalesforceCallerLookup(benchmark::State &state)
{
    const QString tls = QStringLiteral(QEL_TEST_TLS_DIR);
    FakeSalesforceServer server(std::chrono::milliseconds(20), tls + "/server.pem", tls + "/server.key");
    server.addRecord({"Contact", "0031t00000AbCdEAAZ", {{"Name", "Ann Lee"}, {"Phone", "+44 1632 960001"}}});
    QTemporaryDir dir;
    InstallationConfig config;
    config.extraCaBundle = tls + "/ca.pem";
    config.Set("salesforce", "loginUrl", server.loginUrl().toString());
    const auto services = QelBench::OneInstance(dir, config, "Salesforce", "bench-salesforce",
                                                {{Keys::QelIntegrationUsername, "ann@example.com"},
                                                 {Keys::QelIntegrationPassword, "s3cret"},
                                                 {Keys::QelIntegrationSecurityToken, "TOKEN"}});
    QelIntegrationsHandler handler(QStringList{"bench"}, BuiltInIntegrations);
    QelBench::CountingDelegate delegate;
    SystemLog::Capture quiet;
    int n = 0;
    for (auto _ : state) {
        // A fresh id for each iteration, so WaitFor waits for this request and cannot be satisfied
        // by an earlier one.
        const QString request = QStringLiteral("req-%1").arg(++n);
        handler.FindIntegrationContactsByTelephoneNumber(QStringLiteral("1632960001"), request, &delegate);
        QelBench::WaitFor(request);
    }
    const double lookups = double(state.iterations());
    state.counters["contacts"] = delegate.found;
    // An average: 21 calls over 20 look-ups, for example, would show as 1.05.
    state.counters["requests/lookup"] = double(server.calls().size()) / lookups;
    state.counters["tcp/lookup"] = double(server.connectionCount()) / lookups;
    state.counters["tls/lookup"] = double(server.handshakeCount()) / lookups;
    // The delegate overwrites its count at each delivery, so this tests the last look-up.
    if (delegate.found != 1)
        state.SkipWithError("the look-up did not find the one contact");
}
BENCHMARK(BM_SalesforceCallerLookup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

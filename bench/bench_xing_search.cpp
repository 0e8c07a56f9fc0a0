// A contact search through the handler against a local HTTPS XING API peer holding
// 1,000 contacts: the time from the host's call to the delivery, and the requests and
// TCP connections one search costs (the whole list is fetched in pages of 100).

#include "core/IntegrationSettings.h"
#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "integrations/BuiltInIntegrations.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include "FakeXingServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qel;
using Qel::Test::FakeXingServer;

namespace {

class CountingDelegate : public ContactResultDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &, const QString &,
                                       const QString &) override
    {
        found = contacts ? int(contacts->size()) : 0;
    }
    int found = 0;
};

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
    auto services = Services::make(dir.filePath("preferences.json"), config, std::make_shared<MemoryCredentialStore>());
    Services::setCurrent(services);
    const QString guid = QStringLiteral("bench-xing");
    services->preferences->setValue(Keys::QelIntegrations,
                                    QVariantList{QVariantMap{{Keys::QelIntegrationName, "Xing"}, {Keys::QelIntegrationID, guid}}});
    // The tokens the fake peer hands out for its PIN.
    IntegrationSettings(*services).Write(guid, {{Keys::QelIntegrationToken, "AT"},
                                                {Keys::QelIntegrationSecret, "ATS"},
                                                {Keys::QelIntegrationEnabled, true}});
    QelIntegrationsHandler handler(QStringList{"bench"}, BuiltInIntegrations);
    CountingDelegate delegate;
    SystemLog::Capture quiet;
    int n = 0;
    for (auto _ : state) {
        const QString request = QStringLiteral("req-%1").arg(++n);
        handler.FindIntegrationsWithGeneralSearchTerm(QStringLiteral("Person 99"), QStringLiteral("all"), request, &delegate);
        while (!RequestTracker::IsFinished(request))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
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

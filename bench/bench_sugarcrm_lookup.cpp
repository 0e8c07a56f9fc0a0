// A caller look-up through the handler against a local HTTPS SugarCRM server that waits
// 20 ms before every answer: the time from the host's call to the delivery, and the TCP
// connections and TLS handshakes one look-up (one login, four module queries) costs.

#include "core/IntegrationSettings.h"
#include "core/QelIntegrationsHandler.h"
#include "integrations/BuiltInIntegrations.h"
#include "core/SettingsKeys.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include "FakeSugarServer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

using namespace Qel;
using Qel::Test::FakeSugarServer;

namespace {

class WaitingDelegate : public ContactResultDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts, const QString &,
                                       const QString &, const QString &) override
    {
        std::lock_guard lock(m_mutex);
        m_found = contacts ? int(contacts->size()) : -1;
        m_done = true;
        m_signal.notify_all();
    }
    int wait()
    {
        std::unique_lock lock(m_mutex);
        m_signal.wait(lock, [this] { return m_done; });
        m_done = false;
        return m_found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_done = false;
    int m_found = 0;
};

void BM_SugarCRMCallerLookup(benchmark::State &state)
{
    const QString tls = QStringLiteral(QEL_TEST_TLS_DIR);
    FakeSugarServer server(std::chrono::milliseconds(20), tls + "/server.pem", tls + "/server.key");
    server.addRecord("Contacts", {"c-1", {{"first_name", "Anna"}, {"last_name", "Berg"}, {"phone_work", "+49 89 1234567"}}});
    server.addRecord("Accounts", {"a-1", {{"name", "Acme"}, {"phone_office", "+49 89 1234567"}}});

    QTemporaryDir dir;
    InstallationConfig config;
    config.extraCaBundle = tls + "/ca.pem";
    auto services = Services::make(dir.filePath("preferences.json"), config, std::make_shared<MemoryCredentialStore>());
    Services::setCurrent(services);
    const QString guid = QStringLiteral("bench-sugarcrm");
    services->preferences->setValue(Keys::QelIntegrations,
                                    QVariantList{QVariantMap{{Keys::QelIntegrationName, "SugarCRM"},
                                                             {Keys::QelIntegrationID, guid}}});
    IntegrationSettings(*services).Write(guid, {{Keys::QelIntegrationUsername, "admin"},
                                                {Keys::QelIntegrationPassword, "s3cret"},
                                                {Keys::QelIntegrationURL, server.url("/sugar/").toString()},
                                                {Keys::QelIntegrationEnabled, true}});

    QelIntegrationsHandler handler(QStringList{"bench"}, BuiltInIntegrations);
    WaitingDelegate delegate;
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

} // namespace

BENCHMARK_MAIN();

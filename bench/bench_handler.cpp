// How long a caller look-up keeps the host's thread: reading the instance list and
// queueing one task per configured instance.

#include "core/QelIntegrationsHandler.h"
#include "platform/Services.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qel;
using namespace std::chrono_literals;

namespace {

// Measures the calling thread's share of a telephone number look-up with 20 configured instances
// of a source type defined here. The benchmark writes the instances into the preferences,
// registers QuietSource with a handler and then calls the handler in a tight loop. What the calls
// queue runs on the handler's dispatch queue, which is drained with the clock paused so that its
// cost stays out of the figure.
class QuietSource : public QelIntegrationType<QuietSource>
{
public:
    static const IntegrationTypeRecord &Record()
    {
        static const IntegrationTypeRecord record{.name = "QuietSource", .beta = false, .addressBook = true};
        return record;
    }
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary, const QString &uuid,
                                      const QString &callingUUID, ContactResultDelegate *delegate) override
    {
        StandardAsyncGetContactsBySearchTerm(term, dictionary, uuid, callingUUID, delegate);
    }
};

class NullDelegate : public ContactResultDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &, const QString &, const QString &,
                                       const QString &) override
    {
    }
};

void BM_FindByTelephoneNumber(benchmark::State &state)
{
    QTemporaryDir dir;
    auto services = Services::make(dir.filePath("preferences.json"), InstallationConfig{});
    Services::setCurrent(services);
    const int instances = int(state.range(0));
    QVariantList list;
    for (int i = 0; i < instances; ++i) {
        const QString guid = QStringLiteral("instance-%1").arg(i);
        list.append(QVariantMap{{"QelIntegrationName", "QuietSource"}, {"QelIntegrationID", guid}});
        // The guid ties the two stores together: the list entry with ID "instance-0" has its
        // settings under the preferences key "instance-0".
        services->preferences->setValue(guid, QVariantMap{{"QelIntegrationEnabled", false},
                                                          {"QelIntegrationName", guid}});
    }
    services->preferences->setValue("QelIntegrations", list);

    QelIntegrationsHandler handler(QStringList{"bench"});
    handler.AddIntegration(std::make_shared<QuietSource>());
    NullDelegate delegate;
    int sinceDrain = 0;
    for (auto _ : state) {
        handler.FindIntegrationContactsByTelephoneNumber(QStringLiteral("+49 30 1234567"), QStringLiteral("req"),
                                                         &delegate);
        // At one task per instance, 20 instances make up to 64 * 20 = 1,280 tasks between two
        // drains.
        if (++sinceDrain == 64) {
            // Keep the queue from growing without bound; not part of the host's cost.
            state.PauseTiming();
            handler.DispatchQueue().waitUntilIdle(10s);
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    // Up to 63 calls may have come after the last drain. The handler was given a plain pointer to
    // the local delegate, so the queue is emptied before the delegate goes out of scope.
    handler.DispatchQueue().waitUntilIdle(10s);
    Services::setCurrent(nullptr);
}
BENCHMARK(BM_FindByTelephoneNumber)->Arg(20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

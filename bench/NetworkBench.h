#pragma once

// What the benchmarks of network sources share: a profile with one configured
// instance, delegates that count what they are handed, and waiting for a request.

#include "core/ContactResultDelegate.h"
#include "core/IntegrationSettings.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/Services.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

namespace QelBench {

class CountingDelegate : public Qel::ContactResultDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Qel::Contact>> &contacts, const QString &,
                                       const QString &, const QString &) override
    {
        found = contacts ? int(contacts->size()) : 0;
    }
    int found = 0;
};

// For sources that deliver on the handler's queue, without an event loop here: wait()
// blocks until the next delivery and gives its count (-1 for nothing).
class WaitingDelegate : public Qel::ContactResultDelegate
{
public:
    void HandleReturnedGeneralContacts(const std::optional<QList<Qel::Contact>> &contacts, const QString &,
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

// Makes the current services a profile in `dir` (secrets in memory) holding one enabled
// instance of `type` with `settings`.
inline std::shared_ptr<Qel::Services> OneInstance(const QTemporaryDir &dir, const Qel::InstallationConfig &config,
                                                  const QString &type, const QString &guid, QVariantMap settings)
{
    using namespace Qel;
    auto services = Services::make(dir.filePath("preferences.json"), config, std::make_shared<MemoryCredentialStore>());
    Services::setCurrent(services);
    services->preferences->setValue(Keys::QelIntegrations,
                                    QVariantList{QVariantMap{{Keys::QelIntegrationName, type}, {Keys::QelIntegrationID, guid}}});
    settings.insert(Keys::QelIntegrationEnabled, true);
    IntegrationSettings(*services).Write(guid, settings);
    return services;
}

// The delivery comes on this (the main) thread. The loop sleeps until the request's
// end is posted to it: no core is burnt while the peer answers, so the CPU column of
// a network benchmark is the client's own.
inline void WaitFor(const QString &request)
{
    QEventLoop loop;
    Qel::RequestTracker::WhenFinished(request, &loop, [&loop] { loop.quit(); });
    loop.exec();
    QCoreApplication::processEvents();
}

} // namespace QelBench

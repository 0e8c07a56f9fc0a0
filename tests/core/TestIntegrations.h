/*
 * Provides fake integrations that write the search and presence calls they receive to a CallLog,
 * so a test can check what arrived, with which arguments and in what order. The log is passed in
 * as a plain pointer and not owned, so it must outlive the integrations; with a null pointer
 * nothing is logged. The latched variants put a Latch in front of the inherited fake: a call waits
 * in pass() until the test calls release(), and only then goes on to the log and the answer.
 */
#pragma once

#include "tests/support/RecordingDelegate.h"

// Small integration types for tests of the base and the handler.

#include "core/ContactResultDelegate.h"
#include "core/QelIntegration.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <condition_variable>
#include <mutex>

namespace QelTest {

using namespace Qel;

// A log of what the test types were asked, shared by all of them in one test.
struct CallLog
{
    // Mutable so that the const all() can lock it too.
    mutable QMutex mutex;
    QStringList calls;
    void add(const QString &call)
    {
        QMutexLocker lock(&mutex);
        calls.append(call);
    }
    // Returns a copy taken under the lock, so a test can go through it while other threads keep
    // adding calls.
    QStringList all() const
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

// A contact source answering with one contact per search when enabled.
class FakeSource : public QelIntegrationType<FakeSource>
{
public:
    explicit FakeSource(CallLog *log = nullptr) : m_log(log) {}
    static const IntegrationTypeRecord &Record()
    {
        // Built once, on the first call, and kept until the program ends, so the returned
        // reference stays valid.
        static const IntegrationTypeRecord record{.name = "FakeSource", .version = "2.4.0.0", .beta = false, .multipleInstances = true, .addressBook = true};
        return record;
    }


    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override
    {
        // Logged before the enabled check, so a search on a disabled instance still leaves a line
        // although it returns nothing.
        if (m_log)
            m_log->add(QStringLiteral("search %1 %2").arg(integrationUUID, term));
        if (!IntegrationEnabled(dictionary))
            return std::nullopt;
        Contact c;
        // The term becomes the contact's name, so a test can tell which search a result came from:
        // searching for "ann" gives one contact named "ann".
        c.setContactStr(term);
        c.setForeignKey(TypeIntegrationName());
        c.setINTERNALIntegrationUUID(integrationUUID);
        c.setINTERNALIntegrationFoundIn(this);
        return QList<Contact>{c};
    }
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                      const QString &integrationUUID, const QString &callingUUID,
                                      ContactResultDelegate *delegate) override
    {
        StandardAsyncGetContactsBySearchTerm(term, dictionary, integrationUUID, callingUUID, delegate);
    }
    void SetAvailabilityState(std::int32_t a, std::int32_t d, bool f, bool dnd, bool m, const QString &uuid) override
    {
        // The instance comes last in the parameters but first in the line, and the three flags are
        // written as digits without spaces: uuid "g1", a=1, d=0, f=true, dnd=false, m=true gives
        // "state g1 1 0 101".
        if (m_log)
            m_log->add(QStringLiteral("state %1 %2 %3 %4%5%6").arg(uuid).arg(a).arg(d).arg(f).arg(dnd).arg(m));
    }

private:
    CallLog *m_log;
};

// A presence target: takes presence, never delivers search results.
class FakePresence : public QelIntegrationType<FakePresence>
{
public:
    explicit FakePresence(CallLog *log = nullptr) : m_log(log) {}
    static const IntegrationTypeRecord &Record()
    {
        static const IntegrationTypeRecord record{.name = "FakePresence", .version = "2.5.0.0", .beta = false};
        return record;
    }


    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &, const QString &integrationUUID,
                                      const QString &, ContactResultDelegate *) override
    {
        // The prefix differs from FakeSource's "search", so both types can share one log and still
        // be told apart.
        if (m_log)
            m_log->add(QStringLiteral("presence-search %1 %2").arg(integrationUUID, term));
    }
    void SetAvailabilityState(std::int32_t a, std::int32_t d, bool f, bool dnd, bool m, const QString &uuid) override
    {
        if (m_log)
            m_log->add(QStringLiteral("state %1 %2 %3 %4%5%6").arg(uuid).arg(a).arg(d).arg(f).arg(dnd).arg(m));
    }
    void SetAvailabilityText(const QString &text, const QString &uuid) override
    {
        // Both values are filled in by one arg() call, so a "%1" inside the text is not taken for
        // a placeholder.
        if (m_log)
            m_log->add(QStringLiteral("text %1 %2").arg(uuid, text));
    }

private:
    CallLog *m_log;
};

// A type that answers nothing for itself: beta, version 0.0.0.0, name "".
class BareType : public QelIntegration
{
};

// A beta contact source with its own name.
class BetaSource : public QelIntegrationType<BetaSource, FakeSource>
{
public:
    using QelIntegrationType::QelIntegrationType;
    static const IntegrationTypeRecord &Record()
    {
        // Differs from FakeSource's record only in the name and the beta flag.
        static const IntegrationTypeRecord record{.name = "BetaSource", .version = "2.4.0.0", .beta = true, .multipleInstances = true, .addressBook = true};
        return record;
    }
};

// Holds every thread that passes until released, counting them.
class Latch
{
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        // Counted before the wait, so entered() reports callers that are still blocked; a test can
        // use it to see that a call has arrived.
        ++m_entered;
        m_changed.notify_all();
        // The wait gives up the mutex, which lets further callers in and lets release() run. With
        // the predicate, a stray wake-up does not let a caller through, and one arriving after
        // release() does not block.
        m_changed.wait(lock, [this] { return m_released; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // Never set back, so the latch stays open for good. A test must release before it waits
        // for blocked threads to finish, or both sides hang.
        m_released = true;
        m_changed.notify_all();
    }
    int entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_entered = 0;
};

// Blocks each search until released, to show that host calls return first.
class LatchedSource : public QelIntegrationType<LatchedSource, FakeSource>, public Latch
{
public:
    using QelIntegrationType::QelIntegrationType;
    static const IntegrationTypeRecord &Record()
    {
        static const IntegrationTypeRecord record{.name = "LatchedSource", .version = "2.4.0.0", .beta = false, .multipleInstances = true, .addressBook = true};
        return record;
    }

    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override
    {
        // Waits before the inherited search runs, so the "search" line appears in the log only
        // after the release.
        pass();
        return FakeSource::GetContactsBySearchTerm(term, dictionary, integrationUUID);
    }
};

// The same as a server on the network: its searches end by the HTTP operation time-out.
class LatchedNetworkSource : public QelIntegrationType<LatchedNetworkSource, LatchedSource>
{
public:
    using QelIntegrationType::QelIntegrationType;
    static const IntegrationTypeRecord &Record()
    {
        // Same values as LatchedSource apart from the name and the network flag.
        static const IntegrationTypeRecord record{.name = "LatchedNetworkSource", .version = "2.4.0.0", .beta = false, .multipleInstances = true, .addressBook = true, .network = true};
        return record;
    }
};

// A presence target whose pushes block until released (a script that hangs).
class LatchedPresence : public QelIntegrationType<LatchedPresence, FakePresence>, public Latch
{
public:
    using QelIntegrationType::QelIntegrationType;
    static const IntegrationTypeRecord &Record()
    {
        static const IntegrationTypeRecord record{.name = "LatchedPresence", .version = "2.5.0.0", .beta = false};
        return record;
    }

    void SetAvailabilityState(std::int32_t a, std::int32_t d, bool f, bool dnd, bool m, const QString &uuid) override
    {
        // As with the latched search, the "state" line is missing from the log while the push is
        // held.
        pass();
        FakePresence::SetAvailabilityState(a, d, f, dnd, m, uuid);
    }
};

} // namespace QelTest

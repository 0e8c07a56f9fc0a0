#pragma once

#include "core/ContactResultDelegate.h"
#include "core/QelIntegration.h"
#include "core/SerialQueue.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Qel {

class PreferencesStore;

// The library's front door. It keeps one integration object per registered type,
// reads the host's instance list (QelIntegrations) afresh on every request and fans
// each request out as one task per entry on its serial queue (or on its type's queue,
// for a host that asks for a queue per type); every fan-out call returns as soon as the
// tasks are queued, and results reach the host's delegate.
class QelIntegrationsHandler
{
public:
    // Where fan-out tasks run. One: every task on the one serial queue, in submission
    // order, so a slow instance delays every later task. PerType: one serial queue per
    // registered type, so a hung server holds back only its own type; each type's object
    // still sees one task at a time, in submission order.
    enum class Queues { One, PerType };
    // What the host asks for, for the handler made after the call (One unless a host
    // asks). The installation configuration's "[handler] queues" ("one" or "per-type")
    // wins over it where it is set.
    static void SetHostQueues(Queues queues);
    static Queues HostQueues();
    // The installation configuration's choice; nothing when it says none (or names
    // neither, which is logged).
    static std::optional<Queues> ConfiguredQueues(const QString &value);

    using IntegrationList = QList<std::shared_ptr<QelIntegration>>;

    // A registered type: its type-level answers, known without making anything, and
    // how its one object is made, which happens the first time the handler needs it.
    struct IntegrationType
    {
        IntegrationTypeRecord record;
        // Null when nothing could make it (its module failed to load).
        std::function<std::shared_ptr<QelIntegration>()> make;

        // The answers of an object made already, which `make` hands back.
        static IntegrationType Of(std::shared_ptr<QelIntegration> object);
    };
    using TypeList = QList<IntegrationType>;
    // The library type named so (in any case); nothing for a name the library lacks.
    using TypeFactory = std::function<std::optional<IntegrationType>(const QString &typeName)>;

    // The process's handler, made on the first call (with the process's arguments, the
    // current Services and the built-in types) and never destroyed. Safe from any
    // thread. Defined with the list of built-in types, above every integration folder
    // (integrations/BuiltInIntegrations.cpp), since core cannot name them.
    static QelIntegrationsHandler *SharedIntegrationsHandler();

    // A handler over the current Services' preferences store with its registry filled
    // by InstantiateIntegrations from `builtIns` (each built-in type, in the fixed
    // order), then from `libraryType` for each name of the installation
    // configuration's additionalTypes. `arguments` are the process's command-line
    // arguments; they decide beta mode.
    // `hostQueues` is what the host asks for; the configuration may overrule it.
    explicit QelIntegrationsHandler(const QStringList &arguments, std::function<TypeList()> builtIns = {},
                                    TypeFactory libraryType = {}, Queues hostQueues = HostQueues());
    // Runs the tasks already queued, on every queue, before it returns.
    ~QelIntegrationsHandler();
    QelIntegrationsHandler(const QelIntegrationsHandler &) = delete;
    QelIntegrationsHandler &operator=(const QelIntegrationsHandler &) = delete;

    // The library's version, "2.5.0" style.
    static QString LibraryVersion();

    // True when any argument, upper-cased, equals "-BETA".
    static bool IsBetaMode(const QStringList &arguments);
    bool IsBetaMode() const;

    // Registers the built-in types in their fixed order: OS X Contacts, Salesforce,
    // Busylight, Lync, SugarCRM, Xing (SysAid and ODBC are not built in). Then the
    // types the installation configuration adds (`[integrations] additionalTypes`,
    // names in any case), in the order listed, beta types too (the installation asked
    // for them by name); a name the library lacks is logged once and skipped, and a
    // built-in type named there changes nothing (it keeps its place and beta rule).
    void InstantiateIntegrations();
    // Appends `integration`, unless its type is beta and the process is not in beta mode.
    void AddIntegration(std::shared_ptr<QelIntegration> integration);
    // Appends a type whose object is made when first needed, under the same beta rule.
    void AddIntegrationType(IntegrationType type);
    // The registered types' answers in registration order; makes nothing.
    TypeList GetIntegrationTypes() const;
    // The object of every registered type, in registration order (each made now if it
    // was not yet; a type whose object cannot be made is left out).
    QList<std::shared_ptr<QelIntegration>> GetIntegrations() const;
    // The object of the first registered type whose name equals `name` exactly, made
    // now if it was not yet; null for a null name, when none does, or when it cannot
    // be made.
    std::shared_ptr<QelIntegration> GetSingleIntegration(const QString &name) const;
    // Type names in registration order, leaving out null names.
    QStringList GetIntegrationNames() const;
    // The names of the types that `hostVersion` is new enough for (SameOrNewer
    // against the type's IntegrationVersion), or all of them when `hostVersion`
    // contains "CeBit".
    QStringList GetIntegrationNamesByMaxVersion(const QString &hostVersion) const;

    // Caller look-up: every configured instance of a registered type gets the number
    // as its search term. RequestTracker tells when the work of request `uuid` is done.
    // With a queue per type, a network type's task that would start more than
    // [http] operationTimeoutSeconds after the call runs no search: it delivers
    // nothing at once (AsyncSkipSearch) and reports why, so calls queued behind a hung
    // server are each answered within about one time-out, not one each.
    void FindIntegrationContactsByTelephoneNumber(const QString &number, const QString &uuid,
                                                  ContactResultDelegate *delegate);
    // General search over the contact-source instances that `source` selects: "all"
    // in any case, or one instance GUID.
    void FindIntegrationsWithGeneralSearchTerm(const QString &term, const QString &source,
                                               const QString &uuid, ContactResultDelegate *delegate);
    // Remembers the five values, then sends them to every configured instance.
    void SetAvailabilityState(std::int32_t availabilityState, std::int32_t deviceState,
                              bool isForwarding, bool isDND, bool isMessage);
    void SetAvailabilityText(const QString &text);
    // Sends the remembered values again (0, 0 and false before any were set).
    void RecallLastAvailabilityState();

    // True when version `a` is the same as `minVer` or newer, judged component by
    // component (split at ".") on as many components as `minVer` has, but at least two
    // and at most four. Decisions beyond the basic rule:
    //  - a component reads its leading decimal digits as a whole number; a component
    //    without leading digits (or an empty one) counts as 0;
    //  - a component missing on either side counts as 0, so "2.5" is the same as
    //    "2.5.0.0", and a one-part `minVer` "3" is met by any "3.x".
    static bool SameOrNewer(const QString &a, const QString &minVer);

    // The queues in force.
    Queues QueueMode() const { return m_queues; }
    // The one queue: every fan-out task runs on it under Queues::One; none does under
    // Queues::PerType.
    SerialQueue &DispatchQueue() { return m_DispatchQueue; }
    // Waits until no task is queued or running on any queue; false when `timeout`
    // passed first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

private:
    struct Registered
    {
        IntegrationType type;
        std::shared_ptr<QelIntegration> object;
        bool made = false;
        // The type's own queue under Queues::PerType, made with its first task; guarded
        // by the registry's lock.
        std::unique_ptr<SerialQueue> queue;
    };
    using Clock = std::chrono::steady_clock;
    // A fan-out task: it is given the registered type its entry names (null when none is).
    using Task = std::function<void(const std::shared_ptr<Registered> &)>;

    QVariantList instanceList() const;
    std::shared_ptr<QelIntegration> objectOf(const std::shared_ptr<Registered> &entry) const;
    std::shared_ptr<Registered> registeredNamed(const QString &name) const;
    void append(IntegrationType type, bool betaRule);
    // Queues `task` for an entry naming `typeName`: on the one queue (the type is found
    // when the task runs), or on the type's own queue (found now; no task when none is).
    // A non-null `request` is tracked (RequestTracker) from now until the task ends.
    void dispatch(const QString &typeName, const QString &request, Task task);
    SerialQueue &queueOf(Registered &registered);
    // When a search for `registered` that began at `began` is no longer worth starting;
    // nothing when it always is (one queue, or a type off the network).
    std::optional<Clock::time_point> startBy(const Registered &registered, Clock::time_point began) const;
    // Runs the search of `entry`, or skips it when `startBy` passed.
    static void search(QelIntegration &integration, const QString &term, const QVariantMap &entry, const QString &guid,
                       const QString &uuid, ContactResultDelegate *delegate, Clock::time_point began,
                       std::optional<Clock::time_point> startBy);

    QList<std::shared_ptr<Registered>> m_Integrations;
    mutable QMutex m_IntegrationsLock;
    // Held while an object is made (a module may be loaded), apart from the registry's
    // lock so that answers from metadata never wait on it.
    mutable QMutex m_makeLock;
    const std::function<TypeList()> m_builtIns;
    const TypeFactory m_libraryType;
    const QStringList m_additionalTypes;
    std::shared_ptr<PreferencesStore> Defaults;
    const bool m_betaMode;
    const Queues m_queues;

    // The remembered availability: written and read on the host's calling thread.
    std::atomic<std::int32_t> m_availabilityState{0};
    std::atomic<std::int32_t> m_deviceState{0};
    std::atomic<bool> m_isForwarding{false};
    std::atomic<bool> m_isDND{false};
    std::atomic<bool> m_isMessage{false};

    // Last, so it is destroyed first and its remaining tasks still see the registry.
    SerialQueue m_DispatchQueue{QStringLiteral("com.Qel.integrationsqueue")};
};

} // namespace Qel

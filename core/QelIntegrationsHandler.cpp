/*
 * Turns a host's search or availability call into queued tasks, at most one per entry of the
 * stored instance list. Construction fills a registry of types from records alone; dispatch picks
 * the queue for an entry, and the task that runs there gets the type's single object from objectOf
 * and calls it with the entry's GUID. Two locks divide the shared state: the registry's lock
 * covers the list and the per-type queues, the make lock covers the objects. No method here takes
 * one while it holds the other, and integration code runs under neither once its object is made.
 */
#include "core/QelIntegrationsHandler.h"

#include "core/IntegrationSettings.h"

#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QMutexLocker>

#include <algorithm>
#include <vector>


namespace Qel {

namespace {

// Ends one queued task's share of its request, however the task returns; nothing for a
// null request (a task no request tracks).
class RequestWork
{
public:
    explicit RequestWork(QString request) : m_request(std::move(request)) {}
    ~RequestWork()
    {
        // The test is for null, not empty, and must stay the same as the one in dispatch: an empty
        // but non-null request is begun there, so it has to be ended here.
        if (!m_request.isNull())
            RequestTracker::End(m_request);
    }
    // A copy would end the same share twice, while dispatch began it once.
    RequestWork(const RequestWork &) = delete;
    RequestWork &operator=(const RequestWork &) = delete;

private:
    QString m_request;
};

// Process-wide wish, read when a handler is constructed without an explicit queue choice. A
// handler fixes its mode in a const member, so a later change does not touch it.
std::atomic<QelIntegrationsHandler::Queues> hostQueues{QelIntegrationsHandler::Queues::One};

} // namespace

void QelIntegrationsHandler::SetHostQueues(Queues queues)
{
    hostQueues = queues;
}

QelIntegrationsHandler::Queues QelIntegrationsHandler::HostQueues()
{
    return hostQueues;
}

std::optional<QelIntegrationsHandler::Queues> QelIntegrationsHandler::ConfiguredQueues(const QString &value)
{
    // Spaces around the value and its case do not matter: " Per-Type " gives PerType. A blank
    // value counts as not set and is not logged.
    const QString named = value.trimmed().toLower();
    if (named.isEmpty())
        return std::nullopt;
    if (named == QLatin1String("one"))
        return Queues::One;
    if (named == QLatin1String("per-type"))
        return Queues::PerType;
    SystemLog::Write(QStringLiteral("QelIntegration: the installation configuration's [handler] queues is %@, which is "
                                    "neither \"one\" nor \"per-type\"; it is ignored"),
                     {value});
    return std::nullopt;
}

QelIntegrationsHandler::IntegrationType QelIntegrationsHandler::IntegrationType::Of(std::shared_ptr<QelIntegration> object)
{
    IntegrationType type;
    if (!object)
        return type;
    // The record is taken from the object itself, so it is the record of its concrete type,
    // through the virtual TypeRecord.
    type.record = object->TypeRecord();
    // The function shares ownership of the object, so the object lives as long as any copy of this
    // type does.
    type.make = [object] { return object; };
    return type;
}

// The configuration's choice is tried first and `hostQueues` is only the fallback. The registry is
// filled in the body because that step reads the type sources, the additional names and the beta
// mode set above it.
QelIntegrationsHandler::QelIntegrationsHandler(const QStringList &arguments, std::function<TypeList()> builtIns,
                                               TypeFactory libraryType, Queues hostQueues)
    : m_builtIns(std::move(builtIns))
    , m_libraryType(std::move(libraryType))
    , m_additionalTypes(Services::current()->config.additionalTypes)
    , Defaults(Services::current()->preferences)
    , m_betaMode(IsBetaMode(arguments))
    , m_queues(ConfiguredQueues(Services::current()->config.Text(QStringLiteral("handler"), QStringLiteral("queues")))
                   .value_or(hostQueues))
{
    InstantiateIntegrations();
}

QelIntegrationsHandler::~QelIntegrationsHandler()
{
    // The types' queues finish their tasks while the registry is still whole; they are
    // taken out of it first, as their tasks take its lock.
    std::vector<std::unique_ptr<SerialQueue>> queues;
    {
        // Only the moving happens under the lock. Clearing the vector waits for running tasks, and
        // a task that needed this lock could not finish if it were still held.
        QMutexLocker lock(&m_IntegrationsLock);
        for (const auto &entry : std::as_const(m_Integrations)) {
            if (entry->queue)
                queues.push_back(std::move(entry->queue));
        }
    }
    queues.clear();
}

QString QelIntegrationsHandler::LibraryVersion()
{
    return QStringLiteral(QEL_LIBRARY_VERSION);
}

bool QelIntegrationsHandler::IsBetaMode(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        // The whole argument must match: "-beta" and "-Beta" do, "--beta" does not.
        if (argument.toUpper() == QLatin1String("-BETA"))
            return true;
    }
    return false;
}

bool QelIntegrationsHandler::IsBetaMode() const
{
    return m_betaMode;
}

// The constructor already calls this. Nothing here clears the registry or looks for types already
// in it, so another call appends the types a second time.
void QelIntegrationsHandler::InstantiateIntegrations()
{
    QStringList builtInNames;
    if (m_builtIns) {
        for (IntegrationType &type : m_builtIns()) {
            // Noted before the move below hands `type` away, and also for a beta type that append
            // then drops. Naming such a type in additionalTypes therefore does not bring it back.
            builtInNames.append(type.record.name);
            append(std::move(type), true);
        }
    }
    QStringList seen;
    // With the names "Abc", "abc" and "Def", the second is passed over, so an unknown "Abc" is
    // logged once and not twice.
    for (const QString &name : m_additionalTypes) {
        // Type names are matched in any case, as a host's add does.
        if (seen.contains(name, Qt::CaseInsensitive))
            continue;
        seen.append(name);
        // A built-in type keeps its place in the fixed order and its beta rule.
        if (builtInNames.contains(name, Qt::CaseInsensitive))
            continue;
        // Without a factory every name that gets this far counts as unknown and is logged.
        std::optional<IntegrationType> type = m_libraryType ? m_libraryType(name) : std::nullopt;
        if (!type) {
            SystemLog::Write(QStringLiteral("QelIntegration: the installation configuration names the integration "
                                            "type %@, which this library does not have; it is not registered"),
                             {name});
            continue;
        }
        // The installation asked for it by name, so the beta rule does not drop it.
        append(std::move(*type), false);
    }
}

void QelIntegrationsHandler::append(IntegrationType type, bool betaRule)
{
    // Declared ahead of the beta rule, so the secret keys of a type that is then left out are
    // known to the settings code too.
    IntegrationSettings::DeclareSecretKeys(type.record.SecretKeys());
    if (betaRule && !m_betaMode && type.record.beta)
        return;
    // The entry is completed before the lock is taken, so other threads see it either whole or not
    // at all.
    auto entry = std::make_shared<Registered>();
    entry->type = std::move(type);
    QMutexLocker lock(&m_IntegrationsLock);
    m_Integrations.append(std::move(entry));
}

void QelIntegrationsHandler::AddIntegration(std::shared_ptr<QelIntegration> integration)
{
    if (!integration)
        return;
    append(IntegrationType::Of(std::move(integration)), true);
}

void QelIntegrationsHandler::AddIntegrationType(IntegrationType type)
{
    append(std::move(type), true);
}

QelIntegrationsHandler::TypeList QelIntegrationsHandler::GetIntegrationTypes() const
{
    // The caller gets copies of the types and can read them, or call their `make`, without holding
    // the lock. Calling `make` directly bypasses the object kept by objectOf.
    QMutexLocker lock(&m_IntegrationsLock);
    TypeList types;
    for (const auto &entry : m_Integrations)
        types.append(entry->type);
    return types;
}

std::shared_ptr<QelIntegration> QelIntegrationsHandler::objectOf(const std::shared_ptr<Registered> &entry) const
{
    // One lock serves all types, so two threads asking for the same type get one object, and a
    // slow `make` holds up requests for other objects too. The lock is not recursive: a `make`
    // that asked this handler for an object would wait for itself.
    QMutexLocker lock(&m_makeLock);
    if (!entry->made) {
        // Set before the attempt and independent of its result, so a type whose `make` gave null
        // stays without an object and is not tried again.
        entry->made = true;
        entry->object = entry->type.make ? entry->type.make() : nullptr;
    }
    return entry->object;
}

QList<std::shared_ptr<QelIntegration>> QelIntegrationsHandler::GetIntegrations() const
{
    QList<std::shared_ptr<Registered>> entries;
    {
        QMutexLocker lock(&m_IntegrationsLock);
        // Works on a snapshot, so the registry's lock is free while objects are made; the shared
        // pointers keep the entries alive.
        entries = m_Integrations;
    }
    QList<std::shared_ptr<QelIntegration>> objects;
    for (const auto &entry : entries) {
        if (auto object = objectOf(entry))
            objects.append(std::move(object));
    }
    return objects;
}

std::shared_ptr<QelIntegration> QelIntegrationsHandler::GetSingleIntegration(const QString &name) const
{
    const auto entry = registeredNamed(name);
    return entry ? objectOf(entry) : nullptr;
}

std::shared_ptr<QelIntegrationsHandler::Registered> QelIntegrationsHandler::registeredNamed(const QString &name) const
{
    // Qt compares a null string equal to an empty one, so without this test an entry with no name
    // could match a type whose name is null or empty.
    if (name.isNull())
        return nullptr;
    QMutexLocker lock(&m_IntegrationsLock);
    for (const auto &entry : m_Integrations) {
        // Case counts here, unlike in the matching of additionalTypes, and the earliest registered
        // type wins when two share a name.
        if (entry->type.record.name == name)
            return entry;
    }
    return nullptr;
}

QStringList QelIntegrationsHandler::GetIntegrationNames() const
{
    QMutexLocker lock(&m_IntegrationsLock);
    QStringList names;
    for (const auto &entry : m_Integrations) {
        if (!entry->type.record.name.isNull())
            names.append(entry->type.record.name);
    }
    return names;
}

QStringList QelIntegrationsHandler::GetIntegrationNamesByMaxVersion(const QString &hostVersion) const
{
    const bool fair = hostVersion.contains(QLatin1String("CeBit"));
    QMutexLocker lock(&m_IntegrationsLock);
    QStringList names;
    for (const auto &entry : m_Integrations) {
        const QString &name = entry->type.record.name;
        if (name.isNull())
            continue;
        // For host version "2.5.1", a type of version "2.5" is listed and one of version "2.6" is
        // not.
        if (SameOrNewer(hostVersion, entry->type.record.version) || fair)
            names.append(name);
    }
    return names;
}

bool QelIntegrationsHandler::SameOrNewer(const QString &a, const QString &minVer)
{
    const auto components = [](const QString &version) {
        // An empty string still splits into one empty part, so it gives a single 0 and the list is
        // never empty. "2.5b3" gives 2 and 5, as reading stops at the first character that is not
        // a digit.
        QList<long long> out;
        for (const QString &part : version.split(QLatin1Char('.'))) {
            long long n = 0;
            for (const QChar c : part) {
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    break;
                n = n * 10 + (c.unicode() - '0');
                if (n > 1'000'000'000'000LL)
                    break; // far beyond any version; keeps the arithmetic bounded
            }
            out.append(n);
        }
        return out;
    };
    const QList<long long> first = components(a);
    const QList<long long> second = components(minVer);
    const auto at = [](const QList<long long> &list, int i) { return i < list.size() ? list[i] : 0LL; };

    // Components compare as numbers, so "2.10" is newer than "2.9". The first difference decides:
    // "3.0" meets "2.9" without a look at the second component.
    for (int i = 0; i < 2; ++i) {
        if (at(first, i) > at(second, i))
            return true;
        if (at(first, i) < at(second, i))
            return false;
    }
    // Equal so far and `minVer` asks for no more: "2.5" is met by "2.5.9" and by "2.5" alike.
    if (second.size() <= 2)
        return true;
    if (at(first, 2) > at(second, 2))
        return true;
    if (at(first, 2) < at(second, 2))
        return false;
    if (second.size() == 3)
        return true;
    return at(first, 3) >= at(second, 3);
}

QVariantList QelIntegrationsHandler::instanceList() const
{
    // Without a store the list is empty, so a fan-out call queues nothing.
    return Defaults ? Defaults->value(Keys::QelIntegrations).toList() : QVariantList();
}

SerialQueue &QelIntegrationsHandler::queueOf(Registered &registered)
{
    // Takes the registry's lock itself, so the caller must not hold it. The reference stays valid
    // after unlocking because a queue, once made, is not replaced and leaves its entry only in the
    // destructor.
    QMutexLocker lock(&m_IntegrationsLock);
    if (!registered.queue)
        registered.queue = std::make_unique<SerialQueue>(m_DispatchQueue.label() + QLatin1Char('.') + registered.type.record.name);
    return *registered.queue;
}

void QelIntegrationsHandler::dispatch(const QString &typeName, const QString &request, Task task)
{
    std::shared_ptr<Registered> registered;
    if (m_queues == Queues::PerType) {
        // The type is found now, to choose its queue; a task for none would only end.
        registered = registeredNamed(typeName);
        // Returns before the request is begun, so no share is left open for an entry that gets no
        // task.
        if (!registered)
            return;
    }
    // Must come before the task is queued. Otherwise a quick task could end its share before it
    // was begun, or the request could look finished while work was still waiting.
    if (!request.isNull())
        RequestTracker::Begin(request);
    // The task holds a bare `this`, which is why the destructor has to let the queues finish.
    // Everything else it needs is captured by value.
    auto run = [this, typeName, request, registered, task = std::move(task)] {
        const RequestWork work(request);
        // With one queue `registered` is null here and the name is looked up now, so a type
        // registered after the call but before its task runs is still found.
        task(registered ? registered : registeredNamed(typeName));
    };
    if (registered)
        queueOf(*registered).async(std::move(run));
    else
        m_DispatchQueue.async(std::move(run));
}

bool QelIntegrationsHandler::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // All the waits share one deadline: with 1000 ms in total and 700 ms spent on the first queue,
    // 300 ms remain for the others. The floor of zero keeps a passed deadline from giving a
    // negative wait.
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    if (!m_DispatchQueue.waitUntilIdle(left()))
        return false;
    // The pointers are collected under the lock and waited on without it, since dispatch needs
    // that lock to queue work. The handler must not be destroyed during the wait.
    QList<SerialQueue *> queues;
    {
        QMutexLocker lock(&m_IntegrationsLock);
        for (const auto &entry : std::as_const(m_Integrations)) {
            if (entry->queue)
                queues.append(entry->queue.get());
        }
    }
    // A type's queue lives as long as the handler once made.
    for (SerialQueue *queue : queues) {
        if (!queue->waitUntilIdle(left()))
            return false;
    }
    return true;
}

std::optional<QelIntegrationsHandler::Clock::time_point> QelIntegrationsHandler::startBy(const Registered &registered,
                                                                                      Clock::time_point began) const
{
    // With one queue, or for a type off the network, there is no limit and the search runs however
    // late its turn comes.
    if (m_queues != Queues::PerType || !registered.type.record.network)
        return std::nullopt;
    return began + std::chrono::seconds(Services::current()->config.httpOperationTimeoutSeconds);
}

void QelIntegrationsHandler::search(QelIntegration &integration, const QString &term, const QVariantMap &entry,
                                    const QString &guid, const QString &uuid, ContactResultDelegate *delegate,
                                    Clock::time_point began, std::optional<Clock::time_point> startBy)
{
    // Checked when the task starts, not while it runs. With a limit of 10 s, a search whose turn
    // comes at 10.5 s is skipped with a reported wait of 10 s, as the cast drops the fraction; one
    // that started at 9 s runs to its end.
    if (startBy && Clock::now() > *startBy) {
        // The searches ahead of it took its whole time-out: one more would only make the
        // host wait that long again for a server that is not answering.
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began);
        integration.AsyncSkipSearch(guid, uuid, delegate,
                                    QStringLiteral("queued behind a slow request of the same type for %1 s")
                                        .arg(waited.count()));
        return;
    }
    integration.AsyncGetContactsBySearchTerm(term, entry, guid, uuid, delegate);
}

void QelIntegrationsHandler::FindIntegrationContactsByTelephoneNumber(const QString &number,
                                                                      const QString &uuid,
                                                                      ContactResultDelegate *delegate)
{
    // Taken once ahead of the loop, so all tasks of this call count their wait from the same
    // moment, however many entries come before theirs.
    const auto began = Clock::now();
    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        dispatch(entry.value(Keys::QelIntegrationName).toString(), uuid,
                 [this, entry, number, uuid, delegate, began](const std::shared_ptr<Registered> &registered) {
                     // The task keeps `delegate` as a bare pointer, so it must stay alive until
                     // the request's last task has ended. No addressBook test is made here:
                     // presence types get the number too.
                     const auto integration = registered ? objectOf(registered) : nullptr;
                     if (!integration)
                         return;
                     search(*integration, number, entry, entry.value(Keys::QelIntegrationID).toString(), uuid,
                            delegate, began, startBy(*registered, began));
                 });
    }
}

void QelIntegrationsHandler::FindIntegrationsWithGeneralSearchTerm(const QString &term,
                                                                   const QString &source,
                                                                   const QString &uuid,
                                                                   ContactResultDelegate *delegate)
{
    const auto began = Clock::now();
    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        dispatch(entry.value(Keys::QelIntegrationName).toString(), uuid,
                 [this, entry, term, source, uuid, delegate, began](const std::shared_ptr<Registered> &registered) {
                     const auto name = entry.constFind(Keys::QelIntegrationName);
                     const auto guid = entry.constFind(Keys::QelIntegrationID);
                     // Both keys must be present here, whereas the telephone look-up passes on an
                     // empty GUID when the entry has none.
                     if (name == entry.constEnd() || guid == entry.constEnd())
                         return;
                     // A presence type's module is not loaded for a search it takes no part in.
                     if (!registered || !registered->type.record.addressBook)
                         return;
                     const QString instance = guid->toString();
                     // "ALL" selects every instance, but a GUID must match in exact case. The
                     // choice is made inside the task, so an entry that is not selected still
                     // counts towards the request until its task has run.
                     if (source.toLower() != QLatin1String("all") && source != instance)
                         return;
                     const auto integration = objectOf(registered);
                     // The object is asked again because its own record may differ from the one
                     // its type was registered with.
                     if (!integration || !integration->TypeAddressbookIntegration())
                         return;
                     search(*integration, term, entry, instance, uuid, delegate, began, startBy(*registered, began));
                 });
    }
}

void QelIntegrationsHandler::SetAvailabilityState(std::int32_t availabilityState,
                                                  std::int32_t deviceState, bool isForwarding,
                                                  bool isDND, bool isMessage)
{
    // Stored before the instance list is read, so the values are kept for a later recall even when
    // no instance is configured yet.
    m_availabilityState = availabilityState;
    m_deviceState = deviceState;
    m_isForwarding = isForwarding;
    m_isDND = isDND;
    m_isMessage = isMessage;

    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        // The null request leaves these tasks out of RequestTracker; WaitUntilIdle still waits for
        // them. The values are captured by copy, so a later call does not change tasks already
        // queued.
        dispatch(entry.value(Keys::QelIntegrationName).toString(), QString(),
                 [this, entry, availabilityState, deviceState, isForwarding, isDND,
                  isMessage](const std::shared_ptr<Registered> &registered) {
                     const auto integration = registered ? objectOf(registered) : nullptr;
                     if (!integration)
                         return;
                     integration->SetAvailabilityState(availabilityState, deviceState, isForwarding, isDND, isMessage,
                                                       entry.value(Keys::QelIntegrationID).toString());
                 });
    }
}

void QelIntegrationsHandler::SetAvailabilityText(const QString &text)
{
    // The text is not remembered, so RecallLastAvailabilityState sends the state again but not the
    // text.
    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        dispatch(entry.value(Keys::QelIntegrationName).toString(), QString(),
                 [this, entry, text](const std::shared_ptr<Registered> &registered) {
                     const auto integration = registered ? objectOf(registered) : nullptr;
                     if (!integration)
                         return;
                     integration->SetAvailabilityText(text, entry.value(Keys::QelIntegrationID).toString());
                 });
    }
}

void QelIntegrationsHandler::RecallLastAvailabilityState()
{
    // Goes through the normal call, so the instance list is read again and instances configured
    // since the last call receive the state too.
    SetAvailabilityState(m_availabilityState, m_deviceState, m_isForwarding, m_isDND, m_isMessage);
}

} // namespace Qel

#include "core/QelIntegrationsHandler.h"

#include "core/IntegrationSettings.h"

#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QMutexLocker>


namespace Qel {

namespace {

// Ends one queued task's share of its request, however the task returns.
class RequestWork
{
public:
    explicit RequestWork(QString request) : m_request(std::move(request)) {}
    ~RequestWork() { RequestTracker::End(m_request); }
    RequestWork(const RequestWork &) = delete;
    RequestWork &operator=(const RequestWork &) = delete;

private:
    QString m_request;
};

} // namespace

QelIntegrationsHandler::IntegrationType QelIntegrationsHandler::IntegrationType::Of(std::shared_ptr<QelIntegration> object)
{
    IntegrationType type;
    if (!object)
        return type;
    type.record = object->TypeRecord();
    type.make = [object] { return object; };
    return type;
}

QelIntegrationsHandler::QelIntegrationsHandler(const QStringList &arguments, std::function<TypeList()> builtIns,
                                               TypeFactory libraryType)
    : m_builtIns(std::move(builtIns))
    , m_libraryType(std::move(libraryType))
    , m_additionalTypes(Services::current()->config.additionalTypes)
    , Defaults(Services::current()->preferences)
    , m_betaMode(IsBetaMode(arguments))
{
    InstantiateIntegrations();
}

QelIntegrationsHandler::~QelIntegrationsHandler() = default;

QString QelIntegrationsHandler::LibraryVersion()
{
    return QStringLiteral(QEL_LIBRARY_VERSION);
}

bool QelIntegrationsHandler::IsBetaMode(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.toUpper() == QLatin1String("-BETA"))
            return true;
    }
    return false;
}

bool QelIntegrationsHandler::IsBetaMode() const
{
    return m_betaMode;
}

void QelIntegrationsHandler::InstantiateIntegrations()
{
    QStringList builtInNames;
    if (m_builtIns) {
        for (IntegrationType &type : m_builtIns()) {
            builtInNames.append(type.record.name);
            append(std::move(type), true);
        }
    }
    QStringList seen;
    for (const QString &name : m_additionalTypes) {
        // Type names are matched in any case, as a host's add does.
        if (seen.contains(name, Qt::CaseInsensitive))
            continue;
        seen.append(name);
        // A built-in type keeps its place in the fixed order and its beta rule.
        if (builtInNames.contains(name, Qt::CaseInsensitive))
            continue;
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
    IntegrationSettings::DeclareSecretKeys(type.record.SecretKeys());
    if (betaRule && !m_betaMode && type.record.beta)
        return;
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
    QMutexLocker lock(&m_IntegrationsLock);
    TypeList types;
    for (const auto &entry : m_Integrations)
        types.append(entry->type);
    return types;
}

std::shared_ptr<QelIntegration> QelIntegrationsHandler::objectOf(const std::shared_ptr<Registered> &entry) const
{
    QMutexLocker lock(&m_makeLock);
    if (!entry->made) {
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
    if (name.isNull())
        return nullptr;
    QMutexLocker lock(&m_IntegrationsLock);
    for (const auto &entry : m_Integrations) {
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
        if (SameOrNewer(hostVersion, entry->type.record.version) || fair)
            names.append(name);
    }
    return names;
}

bool QelIntegrationsHandler::SameOrNewer(const QString &a, const QString &minVer)
{
    const auto components = [](const QString &version) {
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

    for (int i = 0; i < 2; ++i) {
        if (at(first, i) > at(second, i))
            return true;
        if (at(first, i) < at(second, i))
            return false;
    }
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
    return Defaults ? Defaults->value(Keys::QelIntegrations).toList() : QVariantList();
}

void QelIntegrationsHandler::FindIntegrationContactsByTelephoneNumber(const QString &number,
                                                                      const QString &uuid,
                                                                      ContactResultDelegate *delegate)
{
    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        RequestTracker::Begin(uuid);
        m_DispatchQueue.async([this, entry = value.toMap(), number, uuid, delegate] {
            const RequestWork work(uuid);
            const auto integration = GetSingleIntegration(entry.value(Keys::QelIntegrationName).toString());
            if (!integration)
                return;
            integration->AsyncGetContactsBySearchTerm(number, entry,
                                                      entry.value(Keys::QelIntegrationID).toString(),
                                                      uuid, delegate);
        });
    }
}

void QelIntegrationsHandler::FindIntegrationsWithGeneralSearchTerm(const QString &term,
                                                                   const QString &source,
                                                                   const QString &uuid,
                                                                   ContactResultDelegate *delegate)
{
    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        RequestTracker::Begin(uuid);
        m_DispatchQueue.async([this, entry = value.toMap(), term, source, uuid, delegate] {
            const RequestWork work(uuid);
            const auto name = entry.constFind(Keys::QelIntegrationName);
            const auto guid = entry.constFind(Keys::QelIntegrationID);
            if (name == entry.constEnd() || guid == entry.constEnd())
                return;
            // A presence type's module is not loaded for a search it takes no part in.
            const auto registered = registeredNamed(name->toString());
            if (!registered || !registered->type.record.addressBook)
                return;
            const QString instance = guid->toString();
            if (source.toLower() != QLatin1String("all") && source != instance)
                return;
            const auto integration = objectOf(registered);
            if (!integration || !integration->TypeAddressbookIntegration())
                return;
            integration->AsyncGetContactsBySearchTerm(term, entry, instance, uuid, delegate);
        });
    }
}

void QelIntegrationsHandler::SetAvailabilityState(std::int32_t availabilityState,
                                                  std::int32_t deviceState, bool isForwarding,
                                                  bool isDND, bool isMessage)
{
    m_availabilityState = availabilityState;
    m_deviceState = deviceState;
    m_isForwarding = isForwarding;
    m_isDND = isDND;
    m_isMessage = isMessage;

    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        m_DispatchQueue.async([this, entry = value.toMap(), availabilityState, deviceState,
                               isForwarding, isDND, isMessage] {
            const auto integration = GetSingleIntegration(entry.value(Keys::QelIntegrationName).toString());
            if (!integration)
                return;
            integration->SetAvailabilityState(availabilityState, deviceState, isForwarding, isDND,
                                              isMessage, entry.value(Keys::QelIntegrationID).toString());
        });
    }
}

void QelIntegrationsHandler::SetAvailabilityText(const QString &text)
{
    const QVariantList entries = instanceList();
    for (const QVariant &value : entries) {
        m_DispatchQueue.async([this, entry = value.toMap(), text] {
            const auto integration = GetSingleIntegration(entry.value(Keys::QelIntegrationName).toString());
            if (!integration)
                return;
            integration->SetAvailabilityText(text, entry.value(Keys::QelIntegrationID).toString());
        });
    }
}

void QelIntegrationsHandler::RecallLastAvailabilityState()
{
    SetAvailabilityState(m_availabilityState, m_deviceState, m_isForwarding, m_isDND, m_isMessage);
}

} // namespace Qel

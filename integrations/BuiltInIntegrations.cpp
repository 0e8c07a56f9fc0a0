/*
 * Turns the names of the library's integration types into the type objects that the handler works
 * with. The list functions and the lookup by name all go through typeOf, which makes the address
 * book directly and describes any other type from the metadata that the shared ModuleLoader holds.
 * SharedIntegrationsHandler hands BuiltInIntegrations and LibraryIntegration to the process's one
 * handler as functions.
 */
#include "integrations/BuiltInIntegrations.h"

#include "core/IntegrationModule.h"
#include "integrations/addressbook/OSXAddressBookIntegration.h"
#include "platform/ModuleLoader.h"
#include "platform/ProcessArguments.h"
#include "platform/SystemLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <mutex>

namespace Qel {

namespace {

using IntegrationType = QelIntegrationsHandler::IntegrationType;

// The handler's fixed order. A type takes its place here as it becomes available.
const QStringList &builtInNames()
{
    static const QStringList names{
        OSXAddressBookIntegration::GetIntegrationName(),
        QStringLiteral("Salesforce"),
        QStringLiteral("Busylight"),
        QStringLiteral("Lync"),
        QStringLiteral("SugarCRM"),
        QStringLiteral("Xing"),
    };
    return names;
}

// Part of the library, not built in: registered only where the installation
// configuration lists them.
const QStringList &availableNames()
{
    static const QStringList names{
        QStringLiteral("SysAid"),
        QStringLiteral("ODBC"),
    };
    return names;
}

// Says once per process that a type of the library has no module here.
void logMissing(const QString &name)
{
    // The set is shared by all callers, so the check and the insert happen under one lock;
    // otherwise two threads could both log the same name.
    static QMutex lock;
    static QSet<QString> logged;
    QMutexLocker locker(&lock);
    if (logged.contains(name))
        return;
    logged.insert(name);
    SystemLog::Write(QStringLiteral("QelIntegration: no module of the integration type %@ was found in %@; its "
                                    "instances find nothing"),
                     {name, ModuleLoader::Shared().directory()});
}

// The type as its module's metadata declares it, made by that module when needed.
std::optional<IntegrationType> typeOf(const QString &name)
{
    if (name.compare(OSXAddressBookIntegration::GetIntegrationName(), Qt::CaseInsensitive) == 0)
        return IntegrationType::Of(std::make_shared<OSXAddressBookIntegration>());
    const ModuleLoader::TypeInfo info = ModuleLoader::Shared().type(name);
    if (info.file.isNull()) {
        logMissing(name);
        return std::nullopt;
    }
    IntegrationType type;
    type.record = IntegrationTypeRecord::FromMetadata(info.metadata);
    // The lambda keeps its own copy of the name, since info is gone by the time it runs. It yields
    // null where the loader gives no object or one that is not an IntegrationModule.
    type.make = [name = info.name]() -> std::shared_ptr<QelIntegration> {
        auto *module = qobject_cast<IntegrationModule *>(ModuleLoader::Shared().moduleOfType(name));
        return module ? module->MakeIntegration(name) : nullptr;
    };
    return type;
}

QelIntegrationsHandler::TypeList typesOf(const QStringList &names)
{
    QelIntegrationsHandler::TypeList list;
    for (const QString &name : names) {
        // A type without a module is skipped and the rest keep their order: with Busylight
        // missing, Lync directly follows Salesforce.
        if (auto type = typeOf(name))
            list.append(std::move(*type));
    }
    return list;
}

} // namespace

QelIntegrationsHandler::TypeList BuiltInIntegrations()
{
    return typesOf(builtInNames());
}

std::optional<IntegrationType> LibraryIntegration(const QString &typeName)
{
    // The listed spelling is passed on, not the caller's: "odbc" finds "ODBC". A listed name can
    // still give nothing, when its module is missing.
    for (const QStringList *names : {&builtInNames(), &availableNames()}) {
        for (const QString &name : *names) {
            if (name.compare(typeName, Qt::CaseInsensitive) == 0)
                return typeOf(name);
        }
    }
    return std::nullopt;
}

QelIntegrationsHandler::TypeList AllLibraryIntegrations()
{
    return typesOf(builtInNames() + availableNames());
}

QelIntegrationsHandler *QelIntegrationsHandler::SharedIntegrationsHandler()
{
    static std::mutex creation;
    static QelIntegrationsHandler *handler = nullptr;
    // Threads that race for the first call get the same object. The mutex is not recursive, so the
    // handler's constructor must not lead back here.
    std::lock_guard lock(creation);
    if (!handler)
        handler = new QelIntegrationsHandler(ProcessArguments::Current(), BuiltInIntegrations, LibraryIntegration);
    return handler;
}

} // namespace Qel

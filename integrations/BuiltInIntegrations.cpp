#include "integrations/BuiltInIntegrations.h"

#include "platform/ProcessArguments.h"

// Every integration folder's type header, listed by the build.
#include "IntegrationTypeHeaders.h"

#include <QList>

#include <mutex>

namespace Qel {

namespace {

struct IntegrationType
{
    QString name;
    std::shared_ptr<QelIntegration> (*make)();
};

template<class Integration>
IntegrationType type()
{
    return {Integration::GetIntegrationName(), [] { return std::shared_ptr<QelIntegration>(std::make_shared<Integration>()); }};
}

// The handler's fixed order. A type takes its place here as it becomes available.
const QList<IntegrationType> &builtInTypes()
{
    static const QList<IntegrationType> types{
        type<OSXAddressBookIntegration>(),
        type<SalesForceIntegration>(),
        type<BusylightIntegration>(),
        type<LyncIntegration>(),
        type<SugarCRMIntegration>(),
        type<XingIntegration>(),
    };
    return types;
}

// Part of the library, not built in: registered only where the installation
// configuration lists them.
const QList<IntegrationType> &availableTypes()
{
    static const QList<IntegrationType> types{
        type<SysAidIntegration>(),
        type<ODBCIntegration>(),
    };
    return types;
}

} // namespace

QelIntegrationsHandler::IntegrationList BuiltInIntegrations()
{
    QelIntegrationsHandler::IntegrationList list;
    for (const IntegrationType &t : builtInTypes())
        list.append(t.make());
    return list;
}

std::shared_ptr<QelIntegration> LibraryIntegration(const QString &typeName)
{
    for (const auto *types : {&builtInTypes(), &availableTypes()}) {
        for (const IntegrationType &t : *types) {
            if (t.name.compare(typeName, Qt::CaseInsensitive) == 0)
                return t.make();
        }
    }
    return nullptr;
}

QelIntegrationsHandler::IntegrationList AllLibraryIntegrations()
{
    QelIntegrationsHandler::IntegrationList list = BuiltInIntegrations();
    for (const IntegrationType &t : availableTypes())
        list.append(t.make());
    return list;
}

QelIntegrationsHandler *QelIntegrationsHandler::SharedIntegrationsHandler()
{
    static std::mutex creation;
    static QelIntegrationsHandler *handler = nullptr;
    std::lock_guard lock(creation);
    if (!handler)
        handler = new QelIntegrationsHandler(ProcessArguments::Current(), BuiltInIntegrations, LibraryIntegration);
    return handler;
}

} // namespace Qel

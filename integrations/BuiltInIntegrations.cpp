#include "integrations/BuiltInIntegrations.h"

#include "integrations/addressbook/OSXAddressBookIntegration.h"
#include "integrations/sugarcrm/SugarCRMIntegration.h"

#include <QCoreApplication>

#include <mutex>

namespace Qel {

QelIntegrationsHandler::IntegrationList BuiltInIntegrations()
{
    // Each type takes its place in the fixed order as it becomes available.
    return {
        std::make_shared<OSXAddressBookIntegration>(),
        std::make_shared<SugarCRMIntegration>(),
    };
}

QelIntegrationsHandler *QelIntegrationsHandler::SharedIntegrationsHandler()
{
    static std::mutex creation;
    static QelIntegrationsHandler *handler = nullptr;
    std::lock_guard lock(creation);
    if (!handler) {
        const QStringList arguments = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        handler = new QelIntegrationsHandler(arguments, BuiltInIntegrations);
    }
    return handler;
}

} // namespace Qel

#pragma once

#include "core/QelIntegrationsHandler.h"

namespace Qel {

// One new object of each built-in integration type, in the handler's fixed order:
// OS X Contacts, Salesforce, Busylight, Lync, SugarCRM, Xing. SysAid and ODBC are part
// of the library but are never registered.
QelIntegrationsHandler::IntegrationList BuiltInIntegrations();

} // namespace Qel

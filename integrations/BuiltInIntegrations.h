#pragma once

#include "core/QelIntegrationsHandler.h"

#include <QStringList>

namespace Qel {

// One new object of each built-in integration type, in the handler's fixed order:
// OS X Contacts, Salesforce, Busylight, Lync, SugarCRM, Xing.
QelIntegrationsHandler::IntegrationList BuiltInIntegrations();

// A new object of any type of the library, built in or not (SysAid and ODBC are part of
// the library without being built in; a host registers them through the installation
// configuration's additionalTypes); null for a name the library lacks.
std::shared_ptr<QelIntegration> LibraryIntegration(const QString &typeName);

// One new object of every type of the library: the built-in ones in their order, then
// the others.
QelIntegrationsHandler::IntegrationList AllLibraryIntegrations();

} // namespace Qel

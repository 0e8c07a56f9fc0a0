#pragma once

#include "core/QelIntegrationsHandler.h"

#include <QString>

#include <optional>

namespace Qel {

// Each built-in integration type, in the handler's fixed order: OS X Contacts,
// Salesforce, Busylight, Lync, SugarCRM, Xing. The address book is part of the library
// itself; every other type is made by its module, which is loaded the first time the
// handler needs the type's object. A type whose module is missing is logged once and
// left out.
QelIntegrationsHandler::TypeList BuiltInIntegrations();

// Any type of the library, built in or not (SysAid and ODBC are part of the library
// without being built in; a host registers them through the installation
// configuration's additionalTypes), by name in any case; nothing for a name the
// library lacks.
std::optional<QelIntegrationsHandler::IntegrationType> LibraryIntegration(const QString &typeName);

// Every type of the library: the built-in ones in their order, then the others.
QelIntegrationsHandler::TypeList AllLibraryIntegrations();

} // namespace Qel

#pragma once

#include "core/QelIntegration.h"

#include <QList>

#include <memory>

namespace Qel {

// One object of each built-in integration type, in the handler's fixed order: OS X
// Contacts, Salesforce, Busylight, Lync, SugarCRM, Xing (SysAid and ODBC are never
// registered). The list lives with the integrations (integrations/BuiltInIntegrations.cpp)
// because core may not depend on them; the shared library carries it. Programs that
// link core without the integrations, core's own tests among them, get a weak default
// without any type.
QList<std::shared_ptr<QelIntegration>> BuiltInIntegrations();

} // namespace Qel

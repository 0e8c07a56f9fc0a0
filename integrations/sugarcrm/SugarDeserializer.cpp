/*
 * Ties the element name of a SOAP answer to the response class that reads it. Every call builds a
 * fresh registry, fills it through registerMessage and returns it as a shared pointer, so two
 * callers don't work on the same table unless one passes its pointer on.
 */
#include "integrations/sugarcrm/SugarDeserializer.h"

#include "integrations/sugarcrm/SugarGetAvailableModulesResponse.h"
#include "integrations/sugarcrm/SugarGetEntryListResponse.h"
#include "integrations/sugarcrm/SugarGetEntryResponse.h"
#include "integrations/sugarcrm/SugarGetModuleFieldsResponse.h"
#include "integrations/sugarcrm/SugarLoginResponse.h"
#include "integrations/sugarcrm/SugarSearchByModuleResponse.h"

namespace Qel {

std::shared_ptr<SugarDeserializer> SugarDeserializer::deserializer()
{
    auto registry = std::make_shared<SugarDeserializer>();
    // The key is the qualified name, "ns1:" prefix included. The login answer, for example, goes
    // to SugarLoginResponse, whose return value is a SugarSetEntryResult.
    registry->registerMessage(QStringLiteral("ns1:loginResponse"), SOAPEntityClass::of<SugarLoginResponse>());
    registry->registerMessage(QStringLiteral("ns1:get_available_modulesResponse"),
                              SOAPEntityClass::of<SugarGetAvailableModulesResponse>());
    registry->registerMessage(QStringLiteral("ns1:get_module_fieldsResponse"),
                              SOAPEntityClass::of<SugarGetModuleFieldsResponse>());
    registry->registerMessage(QStringLiteral("ns1:get_entry_listResponse"),
                              SOAPEntityClass::of<SugarGetEntryListResponse>());
    registry->registerMessage(QStringLiteral("ns1:search_by_moduleResponse"),
                              SOAPEntityClass::of<SugarSearchByModuleResponse>());
    registry->registerMessage(QStringLiteral("ns1:get_entryResponse"), SOAPEntityClass::of<SugarGetEntryResponse>());
    return registry;
}

} // namespace Qel

#pragma once

#include "integrations/sugarcrm/SugarModuleList.h"
#include "integrations/sugarcrm/SugarReturnResponse.h"

namespace Qel {

// "ns1:get_available_modulesResponse".
class SugarGetAvailableModulesResponse : public SugarReturnResponse<SugarModuleList>
{
};

} // namespace Qel

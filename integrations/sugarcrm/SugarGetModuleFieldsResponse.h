#pragma once

#include "integrations/sugarcrm/SugarModuleFields.h"
#include "integrations/sugarcrm/SugarReturnResponse.h"

namespace Qel {

// "ns1:get_module_fieldsResponse".
class SugarGetModuleFieldsResponse : public SugarReturnResponse<SugarModuleFields>
{
};

} // namespace Qel

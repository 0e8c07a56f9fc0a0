#pragma once

#include "integrations/sugarcrm/SugarGetEntryListResult.h"
#include "integrations/sugarcrm/SugarReturnResponse.h"

namespace Qel {

// "ns1:search_by_moduleResponse": read like a get_entry_list answer.
class SugarSearchByModuleResponse : public SugarReturnResponse<SugarGetEntryListResult>
{
};

} // namespace Qel

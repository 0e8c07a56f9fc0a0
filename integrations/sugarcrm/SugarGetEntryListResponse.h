#pragma once

#include "integrations/sugarcrm/SugarGetEntryListResult.h"
#include "integrations/sugarcrm/SugarReturnResponse.h"

namespace Qel {

// "ns1:get_entry_listResponse".
class SugarGetEntryListResponse : public SugarReturnResponse<SugarGetEntryListResult>
{
};

} // namespace Qel

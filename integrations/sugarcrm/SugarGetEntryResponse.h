#pragma once

#include "integrations/sugarcrm/SugarGetEntryResult.h"
#include "integrations/sugarcrm/SugarReturnResponse.h"

namespace Qel {

// "ns1:get_entryResponse".
class SugarGetEntryResponse : public SugarReturnResponse<SugarGetEntryResult>
{
};

} // namespace Qel

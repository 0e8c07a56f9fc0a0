#pragma once

#include "integrations/sugarcrm/SugarSetEntryResult.h"
#include "integrations/sugarcrm/SugarReturnResponse.h"

namespace Qel {

// "ns1:loginResponse".
class SugarLoginResponse : public SugarReturnResponse<SugarSetEntryResult>
{
};

} // namespace Qel

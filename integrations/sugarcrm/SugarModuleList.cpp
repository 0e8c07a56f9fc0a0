/*
 * Reads the error record first and then the module names as a plain string array.
 */
#include "integrations/sugarcrm/SugarModuleList.h"

namespace Qel {

bool SugarModuleList::deserializeWithError(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_error = readEntity<SugarError>(QStringLiteral("./error"), error); },
        [&] { m_modules = readStringArrayForXPath(QStringLiteral("./modules"), error); },
    });
}

} // namespace Qel

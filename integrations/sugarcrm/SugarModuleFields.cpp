/*
 * Reads the module's name, its field descriptions and the error record, the last two through their
 * own entity classes.
 */
#include "integrations/sugarcrm/SugarModuleFields.h"

namespace Qel {

bool SugarModuleFields::deserializeWithError(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_moduleName = readStringValueForXPath(QStringLiteral("./module_name"), error); },
        [&] { m_moduleFields = readArray<SugarField>(QStringLiteral("./module_fields"), error); },
        [&] { m_error = readEntity<SugarError>(QStringLiteral("./error"), error); },
    });
}

} // namespace Qel

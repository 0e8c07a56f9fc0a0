/*
 * Reads the id, which after a login is the session id, and the error record.
 */
#include "integrations/sugarcrm/SugarSetEntryResult.h"

namespace Qel {

bool SugarSetEntryResult::deserializeWithError(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_resultId = readStringValueForXPath(QStringLiteral("./id"), error); },
        [&] { m_error = readEntity<SugarError>(QStringLiteral("./error"), error); },
    });
}

} // namespace Qel

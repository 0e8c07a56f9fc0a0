/*
 * Reads the error record and fills in a missing number, so that isErrorCode() doesn't report an
 * error merely because the number was absent.
 */
#include "integrations/sugarcrm/SugarError.h"

#include "platform/SystemLog.h"

namespace Qel {

bool SugarError::deserializeWithError(SOAPError &error)
{
    if (!readInOrder(error, {
            [&] { m_number = readStringValueForXPath(QStringLiteral("./number"), error); },
            [&] { m_name = readStringValueForXPath(QStringLiteral("./name"), error); },
            [&] { m_descr = readStringValueForXPath(QStringLiteral("./description"), error); },
        }))
        return false;
    // Tests for null, not for empty: a non-null empty number is left as it is.
    if (m_number.isNull()) {
        SystemLog::Write(QStringLiteral("empty error number received, setting 0"));
        m_number = QStringLiteral("0");
    }
    return true;
}

} // namespace Qel

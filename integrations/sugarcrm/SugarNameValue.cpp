/*
 * Reads one name/value pair, both parts as strings relative to the pair's node.
 */
#include "integrations/sugarcrm/SugarNameValue.h"

namespace Qel {

bool SugarNameValue::deserializeWithError(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_name = readStringValueForXPath(QStringLiteral("./name"), error); },
        [&] { m_value = readStringValueForXPath(QStringLiteral("./value"), error); },
    });
}

} // namespace Qel

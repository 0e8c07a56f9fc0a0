/*
 * Reads one field description from its node. The options are nested name/value pairs and become a
 * list of SugarNameValue, while the required flag is read as an integer and the rest as strings.
 */
#include "integrations/sugarcrm/SugarField.h"

namespace Qel {

bool SugarField::deserializeWithError(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_name = readStringValueForXPath(QStringLiteral("./name"), error); },
        [&] { m_type = readStringValueForXPath(QStringLiteral("./type"), error); },
        [&] { m_label = readStringValueForXPath(QStringLiteral("./label"), error); },
        [&] { m_required = readIntegerValueForXPath(QStringLiteral("./required"), error); },
        [&] { m_options = readArray<SugarNameValue>(QStringLiteral("./options"), error); },
        [&] { m_defaultValue = readStringValueForXPath(QStringLiteral("./default_value"), error); },
    });
}

} // namespace Qel

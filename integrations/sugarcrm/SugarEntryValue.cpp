/*
 * Reads one record from its own node: two plain strings, then the list of fields, with each path
 * relative to that node.
 */
#include "integrations/sugarcrm/SugarEntryValue.h"

namespace Qel {

bool SugarEntryValue::deserializeWithError(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_entryId = readStringValueForXPath(QStringLiteral("./id"), error); },
        [&] { m_moduleName = readStringValueForXPath(QStringLiteral("./module_name"), error); },
        [&] { m_nameValueList = readArray<SugarNameValue>(QStringLiteral("./name_value_list"), error); },
    });
}

} // namespace Qel

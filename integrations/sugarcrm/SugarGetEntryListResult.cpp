#include "integrations/sugarcrm/SugarGetEntryListResult.h"

namespace Qel {

bool SugarGetEntryListResult::deserializeWithError(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_resultCount = readIntegerValueForXPath(QStringLiteral("./result_count"), error); },
        [&] { m_nextOffset = readIntegerValueForXPath(QStringLiteral("./next_offset"), error); },
        [&] { m_fieldList = readArray<SugarField>(QStringLiteral("./field_list"), error); },
        [&] { m_entryList = readArray<SugarEntryValue>(QStringLiteral("./entry_list"), error); },
        [&] { m_error = readEntity<SugarError>(QStringLiteral("./error"), error); },
    });
}

} // namespace Qel

/*
 * Reads the field descriptions, records and error of an answer.
 */
#include "integrations/sugarcrm/SugarGetEntryResult.h"

namespace Qel {

bool SugarGetEntryResult::deserializeWithError(SOAPError &error)
{
    return readEntries(error);
}

// Kept apart from deserializeWithError so that SugarGetEntryListResult can run it after its own
// numbers.
bool SugarGetEntryResult::readEntries(SOAPError &error)
{
    return readInOrder(error, {
        [&] { m_fieldList = readArray<SugarField>(QStringLiteral("./field_list"), error); },
        [&] { m_entryList = readArray<SugarEntryValue>(QStringLiteral("./entry_list"), error); },
        [&] { m_error = readEntity<SugarError>(QStringLiteral("./error"), error); },
    });
}

} // namespace Qel

/*
 * Reads the paging numbers of a list answer and leaves the rest to the base class.
 */
#include "integrations/sugarcrm/SugarGetEntryListResult.h"

namespace Qel {

bool SugarGetEntryListResult::deserializeWithError(SOAPError &error)
{
    // The && keeps readEntries from running when the numbers failed.
    return readInOrder(error, {
               [&] { m_resultCount = readIntegerValueForXPath(QStringLiteral("./result_count"), error); },
               [&] { m_nextOffset = readIntegerValueForXPath(QStringLiteral("./next_offset"), error); },
           })
        && readEntries(error);
}

} // namespace Qel

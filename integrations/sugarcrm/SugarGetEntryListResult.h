#pragma once

#include "integrations/sugarcrm/SugarGetEntryResult.h"

namespace Qel {

// The answer of get_entry_list and search_by_module: one page of records, with the
// count and the offset of the next page read before the entries.
class SugarGetEntryListResult : public SugarGetEntryResult
{
public:
    qint64 resultCount() const { return m_resultCount; }
    void setResultCount(qint64 resultCount) { m_resultCount = resultCount; }
    qint64 nextOffset() const { return m_nextOffset; }
    void setNextOffset(qint64 nextOffset) { m_nextOffset = nextOffset; }

    bool deserializeWithError(SOAPError &error) override;

private:
    qint64 m_resultCount = 0;
    qint64 m_nextOffset = 0;
};

} // namespace Qel

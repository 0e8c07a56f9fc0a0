#pragma once

#include "integrations/sugarcrm/SugarEntryValue.h"
#include "integrations/sugarcrm/SugarError.h"
#include "integrations/sugarcrm/SugarField.h"
#include "soap/SOAPEntity.h"

#include <memory>

namespace Qel {

// The answer of get_entry: the record asked for, as a list. Also the part that a page of
// get_entry_list shares with it.
class SugarGetEntryResult : public SOAPEntity
{
public:
    SOAPEntityList<SugarField> fieldList() const { return m_fieldList; }
    void setFieldList(const SOAPEntityList<SugarField> &fieldList) { m_fieldList = fieldList; }
    SOAPEntityList<SugarEntryValue> entryList() const { return m_entryList; }
    void setEntryList(const SOAPEntityList<SugarEntryValue> &entryList) { m_entryList = entryList; }
    std::shared_ptr<SugarError> error() const { return m_error; }
    void setError(const std::shared_ptr<SugarError> &error) { m_error = error; }

    bool deserializeWithError(SOAPError &error) override;

protected:
    // Reads field_list, entry_list and error, in that order.
    bool readEntries(SOAPError &error);

private:
    SOAPEntityList<SugarField> m_fieldList;
    SOAPEntityList<SugarEntryValue> m_entryList;
    std::shared_ptr<SugarError> m_error;
};

} // namespace Qel

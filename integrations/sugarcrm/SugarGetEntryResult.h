#pragma once

#include "integrations/sugarcrm/SugarEntryValue.h"
#include "integrations/sugarcrm/SugarError.h"
#include "integrations/sugarcrm/SugarField.h"
#include "soap/SOAPEntity.h"

#include <memory>

namespace Qel {

// The answer of get_entry: the record asked for, as a list.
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

private:
    SOAPEntityList<SugarField> m_fieldList;
    SOAPEntityList<SugarEntryValue> m_entryList;
    std::shared_ptr<SugarError> m_error;
};

} // namespace Qel

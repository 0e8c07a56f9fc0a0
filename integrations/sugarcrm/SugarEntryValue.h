/*
 * Carries one record of an entry list. The fields of the record are not members here but pairs in
 * a list, so a caller finds a field by comparing the names of the pairs.
 */
#pragma once

#include "integrations/sugarcrm/SugarNameValue.h"
#include "soap/SOAPEntity.h"

#include <QString>

#include <memory>

namespace Qel {

// One record: its id, its module and its fields as name/value pairs.
class SugarEntryValue : public SOAPEntity
{
public:
    QString entryId() const { return m_entryId; }
    void setEntryId(const QString &entryId) { m_entryId = entryId; }
    QString moduleName() const { return m_moduleName; }
    void setModuleName(const QString &moduleName) { m_moduleName = moduleName; }
    SOAPEntityList<SugarNameValue> nameValueList() const { return m_nameValueList; }
    void setNameValueList(const SOAPEntityList<SugarNameValue> &nameValueList) { m_nameValueList = nameValueList; }

    // Replaces all three members on a successful read; the result is that of readInOrder.
    bool deserializeWithError(SOAPError &error) override;

private:
    QString m_entryId;
    QString m_moduleName;
    SOAPEntityList<SugarNameValue> m_nameValueList;
};

} // namespace Qel

/*
 * Holds the answer to a field query: which module it is about, a SugarField for each described
 * field, and the error record that came with it.
 */
#pragma once

#include "integrations/sugarcrm/SugarError.h"
#include "integrations/sugarcrm/SugarField.h"
#include "soap/SOAPEntity.h"

#include <QString>

#include <memory>

namespace Qel {

// The field descriptions of one module.
class SugarModuleFields : public SOAPEntity
{
public:
    QString moduleName() const { return m_moduleName; }
    void setModuleName(const QString &moduleName) { m_moduleName = moduleName; }
    SOAPEntityList<SugarField> moduleFields() const { return m_moduleFields; }
    void setModuleFields(const SOAPEntityList<SugarField> &moduleFields) { m_moduleFields = moduleFields; }
    // Null until it is read or set, so check the pointer before asking isErrorCode().
    std::shared_ptr<SugarError> error() const { return m_error; }
    void setError(const std::shared_ptr<SugarError> &error) { m_error = error; }

    bool deserializeWithError(SOAPError &error) override;

private:
    QString m_moduleName;
    SOAPEntityList<SugarField> m_moduleFields;
    std::shared_ptr<SugarError> m_error;
};

} // namespace Qel

#pragma once

#include "integrations/sugarcrm/SugarError.h"
#include "soap/SOAPEntity.h"

#include <QString>

#include <memory>

namespace Qel {

// The result of a login (and of set_entry): the session id and an error record.
class SugarSetEntryResult : public SOAPEntity
{
public:
    QString resultId() const { return m_resultId; }
    void setResultId(const QString &resultId) { m_resultId = resultId; }
    std::shared_ptr<SugarError> error() const { return m_error; }
    void setError(const std::shared_ptr<SugarError> &error) { m_error = error; }

    bool deserializeWithError(SOAPError &error) override;

private:
    QString m_resultId;
    std::shared_ptr<SugarError> m_error;
};

} // namespace Qel

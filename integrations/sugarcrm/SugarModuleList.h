/*
 * Holds the answer to a module query, the names beside an error record.
 */
#pragma once

#include "integrations/sugarcrm/SugarError.h"
#include "soap/SOAPEntity.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace Qel {

// The modules the logged-in user may use.
class SugarModuleList : public SOAPEntity
{
public:
    std::shared_ptr<SugarError> error() const { return m_error; }
    void setError(const std::shared_ptr<SugarError> &error) { m_error = error; }
    // Tells "no list" from "an empty list": nullopt until a value is read or set, so check it
    // before use.
    std::optional<QStringList> modules() const { return m_modules; }
    void setModules(const std::optional<QStringList> &modules) { m_modules = modules; }

    bool deserializeWithError(SOAPError &error) override;

private:
    std::shared_ptr<SugarError> m_error;
    std::optional<QStringList> m_modules;
};

} // namespace Qel

/*
 * Describes one field of a module, as listed by SugarModuleFields and by the field list of
 * SugarGetEntryResult. It holds no record data: the values of a record are in SugarEntryValue.
 */
#pragma once

#include "integrations/sugarcrm/SugarNameValue.h"
#include "soap/SOAPEntity.h"

#include <QString>

#include <memory>

namespace Qel {

// The description of one field of a module.
class SugarField : public SOAPEntity
{
public:
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString type() const { return m_type; }
    void setType(const QString &type) { m_type = type; }
    QString label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; }
    // An integer as sent, not a bool, so a caller has to compare it itself.
    qint64 required() const { return m_required; }
    void setRequired(qint64 required) { m_required = required; }
    SOAPEntityList<SugarNameValue> options() const { return m_options; }
    void setOptions(const SOAPEntityList<SugarNameValue> &options) { m_options = options; }
    QString defaultValue() const { return m_defaultValue; }
    void setDefaultValue(const QString &defaultValue) { m_defaultValue = defaultValue; }

    bool deserializeWithError(SOAPError &error) override;

private:
    QString m_name;
    QString m_type;
    QString m_label;
    // Starts at 0 so that an object that was never read has a defined value.
    qint64 m_required = 0;
    SOAPEntityList<SugarNameValue> m_options;
    QString m_defaultValue;
};

} // namespace Qel

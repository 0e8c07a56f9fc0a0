#pragma once

#include "soap/SOAPEntity.h"

#include <QString>

namespace Qel {

// One field of a record, or one option of a field: both parts absent when missing.
class SugarNameValue : public SOAPEntity
{
public:
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString value() const { return m_value; }
    void setValue(const QString &value) { m_value = value; }

    bool deserializeWithError(SOAPError &error) override;

private:
    QString m_name;
    QString m_value;
};

} // namespace Qel

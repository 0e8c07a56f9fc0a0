#pragma once

#include "soap/SOAPEntity.h"

#include <QString>

namespace Qel {

// The error record of every SugarCRM answer. A missing number is repaired to "0" (with
// one log line), so only a number other than "0" means an error.
class SugarError : public SOAPEntity
{
public:
    QString number() const { return m_number; }
    void setNumber(const QString &number) { m_number = number; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString descr() const { return m_descr; }
    void setDescr(const QString &descr) { m_descr = descr; }

    // True unless the number is exactly "0" (an empty number is an error).
    bool isErrorCode() const { return m_number != QLatin1String("0"); }

    bool deserializeWithError(SOAPError &error) override;

private:
    QString m_number;
    QString m_name;
    QString m_descr;
};

} // namespace Qel

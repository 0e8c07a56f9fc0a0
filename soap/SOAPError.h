#pragma once

#include <QString>

namespace Qel {

// The error out-parameter of the SOAP layer: empty, or one readable description (a
// transport error, a parser error, an XPath error). Callers pass an empty one in.
class SOAPError
{
public:
    bool hasError() const { return !m_description.isNull(); }
    // Empty when no error is held.
    QString description() const { return m_description.isNull() ? QLatin1String("") : m_description; }
    void set(const QString &description)
    {
        m_description = description.isNull() ? QLatin1String("") : description;
    }
    void clear() { m_description = QString(); }

private:
    QString m_description;
};

} // namespace Qel

#pragma once

#include <QString>

#include <exception>

namespace Qel {

// Raised by operations that exist in the contract but have no implementation: a
// programming error, never a runtime failure.
class NonImplementationException : public std::exception
{
public:
    QString name() const { return QStringLiteral("NON_IMPLEMENTATION_EXCEPTION."); }
    QString reason() const { return QStringLiteral("This method has not yet been implemented."); }
    const char *what() const noexcept override { return "This method has not yet been implemented."; }
};

} // namespace Qel

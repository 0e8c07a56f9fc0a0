#pragma once

#include <QString>
#include <QtPlugin>

#include <memory>

namespace Qel {

class QelIntegration;

// What a module that declares types in its metadata answers: a new object of one of
// them; null for a name it does not declare.
class IntegrationModule
{
public:
    virtual ~IntegrationModule() = default;
    virtual std::shared_ptr<QelIntegration> MakeIntegration(const QString &typeName) = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::IntegrationModule, "org.qelintegration.IntegrationModule/1")

#pragma once

#include <QString>
#include <QtPlugin>

#include <memory>

namespace Qel {

class QelIntegrationViewController;

// What the module that provides "views" answers: a new settings view of the type
// named so for one instance, owned by the caller; null for a type without one.
class SettingsViewModule
{
public:
    virtual ~SettingsViewModule() = default;
    virtual std::unique_ptr<QelIntegrationViewController> MakeSettingsView(const QString &typeName, const QString &uuid,
                                                                           bool initialLoad) = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::SettingsViewModule, "org.qelintegration.SettingsViewModule/1")

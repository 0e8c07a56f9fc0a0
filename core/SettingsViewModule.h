#pragma once

#include "core/IntegrationTypeRecord.h"

#include <QString>
#include <QtPlugin>

#include <memory>

namespace Qel {

class QelIntegrationViewController;

// What the module that provides "views" answers: a new settings view of the type whose
// record is `type` (the view is the one its layout names) for one instance, owned by
// the caller; null for a type without one.
class SettingsViewModule
{
public:
    virtual ~SettingsViewModule() = default;
    virtual std::unique_ptr<QelIntegrationViewController> MakeSettingsView(const IntegrationTypeRecord &type,
                                                                           const QString &uuid, bool initialLoad) = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::SettingsViewModule, "org.qelintegration.SettingsViewModule/2")

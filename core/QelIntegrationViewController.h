#pragma once

namespace Qel {

// The base of every integration's settings view. Hosts own the views that
// GetSettingsView returns and destroy them through this base.
class QelIntegrationViewController
{
public:
    virtual ~QelIntegrationViewController() = default;
};

} // namespace Qel

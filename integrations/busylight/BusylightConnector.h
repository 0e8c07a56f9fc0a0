#pragma once

#include "integrations/busylight/BusylightConnection.h"

namespace Qel {

// The Busylight module's lamp connection: the process's one Busylight.
class BusylightConnector : public BusylightConnection
{
public:
    bool IsConnected() override;
    void Connect() override;
};

} // namespace Qel

#pragma once

#include <QtPlugin>

namespace Qel {

// What the Busylight module offers its settings view, reached through the module
// loader so that the view links neither the module nor hidapi: the lamp's connection.
class BusylightConnection
{
public:
    virtual ~BusylightConnection() = default;
    // Whether a lamp is connected now.
    virtual bool IsConnected() = 0;
    // Starts watching for the lamps (once per process) and keeps a connected one alive.
    virtual void Connect() = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::BusylightConnection, "org.qelintegration.BusylightConnection/1")

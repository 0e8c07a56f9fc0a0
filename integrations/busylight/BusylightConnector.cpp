/*
 * Forwards both calls to Busylight's static functions, so connectors share one lamp state.
 */
#include "integrations/busylight/BusylightConnector.h"

#include "integrations/busylight/Busylight.h"

namespace Qel {

bool BusylightConnector::IsConnected()
{
    return Busylight::IsConnected();
}

void BusylightConnector::Connect()
{
    Busylight::Connect();
}

} // namespace Qel

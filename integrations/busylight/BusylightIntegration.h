#pragma once

#include "core/QelIntegration.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Qel {

// Shows the user's telephony state on a Busylight lamp: each presence update turns the
// device state and the flags into a colour or a light sequence for the Busylight
// driver. Answers no look-ups. The first update that finds the instance enabled starts
// the driver; one that finds it disabled leaves the lamp as it is and makes the next
// enabled update start the driver again.
class BusylightIntegration : public QelIntegrationType<BusylightIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();

    void SetAvailabilityState(std::int32_t availabilityState, std::int32_t deviceState, bool isForwarding,
                              bool isDND, bool isMessage, const QString &uuid) override;

    // Whether the driver was started by an enabled update (process-wide).
    static bool IsInitialised();
    static void SetInitialised(bool initialised);
};

} // namespace Qel

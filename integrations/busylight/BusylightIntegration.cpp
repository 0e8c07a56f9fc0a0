/*
 * Shows an availability state on the lamp. SetAvailabilityState reads the instance's settings,
 * connects on the first enabled call and then sends the colour or sequence chosen by the device
 * state. A process-wide atomic flag remembers that Connect was called; a call that finds the
 * instance disabled clears it, so the next enabled call connects again.
 */
#include "integrations/busylight/BusylightIntegration.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "core/Values.h"
#include "integrations/busylight/Busylight.h"

#include <atomic>

namespace Qel {

const IntegrationTypeRecord &BusylightIntegration::Record()
{
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("Busylight"),
        .version = QStringLiteral("2.4.0.0"),
        .beta = false,
        .multipleInstances = false,
        .addressBook = false,
        .isAddressBook = QStringLiteral("NO"),
        .image = QStringLiteral("busylight.jpg"),
        .layout = QStringLiteral("BusylightViewController"),
        .settings = {},
    };
    return record;
}

namespace {

std::atomic<bool> &initialised()
{
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

bool BusylightIntegration::IsInitialised()
{
    return initialised();
}

void BusylightIntegration::SetInitialised(bool value)
{
    initialised() = value;
}

void BusylightIntegration::SetAvailabilityState(std::int32_t, std::int32_t deviceState, bool isForwarding, bool isDND,
                                                bool isMessage, const QString &uuid)
{
    // No secret belongs to this type, so the credential store is not asked.
    const std::optional<QVariantMap> settings = Settings->Read(uuid, false);
    if (!settings)
        return;
    const auto enabled = settings->constFind(Keys::QelIntegrationEnabled);
    // Present and not the number 1: off (a missing key counts as on). True is the
    // number 1; a text is no number, not even "1".
    if (enabled != settings->constEnd() && !Values::IsNumberOne(*enabled)) {
        initialised() = false;
        return;
    }
    // The exchange lets just one of several concurrent callers connect. The lamp need not be
    // attached yet: Busylight stores the command sent below for when it appears.
    if (!initialised().exchange(true))
        Busylight::Connect();

    switch (deviceState) {
    case 1:
        Busylight::sendColor(nullptr, 64, 64, 0, 0, 0, 0);
        break;
    case 3:
        Busylight::sendColor(nullptr, 255, 0, 0, 0, 0, 0);
        break;
    case 5:
    case 6: {
        BusylightFrame first;
        first.Blue = isForwarding || isDND ? 128 : 0;
        first.Green = isForwarding || isDND ? 0 : 128;
        BusylightFrame message;
        if (isMessage) {
            message.Active = true;
            message.Red = 64;
            message.Blue = 64;
            message.Speed = 2;
        }
        const BusylightFrame off;
        // Inactive frames repeat `first`, so a message shows as step 2 alone among steps of the
        // base colour; without one all eight steps have the same colour.
        Busylight::PulseBuild(nullptr, first, message, off, off, off, off, off, off);
        break;
    }
    case 7: {
        BusylightFrame red;
        red.Red = 255;
        red.Speed = 4;
        BusylightFrame dark;
        dark.Active = true;
        // The dark frames must be active, or they would repeat the red. In the current layout this
        // gives 0.4 s of red and six dark steps of 0.1 s, a one-second cycle.
        Busylight::PulseBuild(nullptr, red, dark, dark, dark, dark, dark, dark, dark);
        break;
    }
    default:
        Busylight::sendColor(nullptr, 0, 0, 0, 0, 0, 0);
        break;
    }
}


} // namespace Qel

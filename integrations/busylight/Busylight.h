#pragma once

#include "integrations/busylight/BusylightFrame.h"
#include "platform/HidManager.h"

#include <QByteArray>

#include <cstdint>

namespace Qel {

// The driver of a Busylight USB lamp: it watches for lamps being plugged in and pulled
// out, writes colour commands as 65-byte output reports, and sends the last report
// again every 2 seconds while a lamp is attached. Process-wide and static: one lamp at
// a time, the one attached last. Commands come from any thread; attach, removal and the
// keep-alive run on the main thread. The current lamp and the last report are changed
// and sent under one lock, so no report goes out half-made or to a removed lamp.
//
// The reports are built in the lamp's classic layout (eight 8-byte steps and a zero
// byte). With the installation's [busylight] reportLayout=current they are sent in the
// documented layout of current firmware instead (see EncodeCurrent).
class Busylight
{
public:
    static constexpr int ReportSize = 65;
    static constexpr int KeepAliveMs = 2000;

    // Starts watching for both lamp ids (once per process) and (re)starts the
    // keep-alive timer on the main thread.
    static void Connect();
    static bool IsConnected();
    static void initUsbWithVendorID(std::int64_t vendorId, std::int64_t productId);

    static void sendColor(void *unused, std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t speed,
                          std::int32_t sound, std::int32_t volume);
    static void PulseBuild(void *unused, const BusylightFrame &frame1, const BusylightFrame &frame2,
                           const BusylightFrame &frame3, const BusylightFrame &frame4, const BusylightFrame &frame5,
                           const BusylightFrame &frame6, const BusylightFrame &frame7, const BusylightFrame &frame8);
    static void Pulse(void *unused, std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t step1,
                      std::int32_t step2, std::int32_t step3, std::int32_t step4, std::int32_t step5,
                      std::int32_t step6, std::int32_t step7, std::int32_t step8);

    // Fills the step of frame `frame` (step 1 for 0 and 1, step k for k up to 8); a
    // frame above 8 writes nothing.
    static void lampFrame(QByteArray &buffer, int frame, std::int32_t red, std::int32_t green, std::int32_t blue,
                          std::int32_t speed, std::int32_t sound, std::int32_t volume);
    static void lampFrame2(QByteArray &buffer, int frameNumber, const BusylightFrame &frame);
    // Keeps `buffer` as LastBuf and sends it to the current lamp, if any.
    static void WriteBuffer(const QByteArray &buffer);
    // Keep-alive tick.
    static void updateLamp();

    static QByteArray LastBuf();

    // The documented layout of current firmware for a classic report: 64 data bytes (the
    // HID layer adds the report ID). A single colour (step number 0) becomes one step
    // that jumps to itself; a sequence becomes seven steps, the last jumping back to the
    // first (the eighth classic step has no room); colours are scaled to 0-100; Speed
    // becomes the on- and off-time in tenths of a second (a sequence step shows at
    // least 0.1 s); sound and volume go into the last byte with its "valid" bit.
    static QByteArray EncodeCurrent(const QByteArray &classic);
    // The documented keep-alive step (lamp goes dark after 15 s without one).
    static QByteArray CurrentKeepAlive();

    // Handlers of the HID layer (main thread).
    static void Handle_DeviceMatchingCallback(HidManager::Device device);
    static void Handle_DeviceRemovalCallback(HidManager::Device device);

    // For tests: forget the lamp, the watching and the last report.
    static void ResetForTests();
};

} // namespace Qel

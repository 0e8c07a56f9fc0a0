#pragma once

#include <QByteArray>

#include <functional>

namespace Qel {

// USB HID devices by vendor and product id: attach and removal notifications, the
// size of a device's input reports, and output reports. Notifications arrive on the
// main thread (the thread of the Qt application object), including an attach for a
// matching device already plugged in when watching starts. Devices are named by an
// opaque handle the HID layer owns; 0 is no device.
class HidManager
{
public:
    using Device = quintptr;
    using Notification = std::function<void(Device device)>;

    virtual ~HidManager() = default;

    // Starts watching for devices with these ids; safe from any thread, returns at once.
    virtual void watch(int vendorId, int productId, Notification attached, Notification removed) = 0;
    // The device's largest input report in bytes ("MaxInputReportSize"); 0 when unknown.
    virtual int maxInputReportSize(Device device) = 0;
    // Takes the device's input reports (of at most `size` bytes) and discards them.
    virtual void discardInputReports(Device device, int size) = 0;
    // Writes `data` as an output report with report ID 0; false when it did not go out.
    virtual bool writeOutputReport(Device device, const QByteArray &data) = 0;
};

} // namespace Qel

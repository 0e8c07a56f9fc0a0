#pragma once

#include "platform/HidManager.h"

#include <memory>

namespace Qel {

// HidManager on Linux: a libudev monitor of the "hidraw" subsystem, read through a
// socket notifier on the main thread (no thread and no CPU while nothing changes), and
// hidapi on each device's hidraw node for reports.
class UdevHidManager : public HidManager
{
public:
    UdevHidManager();
    ~UdevHidManager() override;

    void watch(int vendorId, int productId, Notification attached, Notification removed) override;
    int maxInputReportSize(Device device) override;
    void discardInputReports(Device device, int size) override;
    bool writeOutputReport(Device device, const QByteArray &data) override;

    // The largest input report a HID report descriptor declares, in bytes (with the
    // report-ID byte where the descriptor uses report IDs); 0 when it declares none.
    static int MaxInputReportSize(const QByteArray &descriptor);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace Qel

/*
 * Keeps the registered watches, the plugged devices and a record of the calls made, all behind one
 * mutex. Attaching or removing a device updates the device list and gathers the matching callbacks
 * under the lock, then runs them after it is released. Tests drive the code under test through
 * those callbacks and afterwards read back copies of what it wrote or asked to discard.
 */
#pragma once

// A HID layer without hardware: tests attach and remove devices by hand, and every
// output report written is kept. Notifications are delivered on the caller's thread
// (the test's main thread), as the real layer delivers them on the main thread.

#include "platform/HidManager.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>

namespace QelTest {

class FakeHidManager : public Qel::HidManager
{
public:
    struct Report
    {
        Device device;
        QByteArray data;
    };

    void watch(int vendorId, int productId, Notification attached, Notification removed) override
    {
        QMutexLocker lock(&m_mutex);
        // Devices already plugged in are not announced to a new watch, so a test has to register
        // its watches before it calls attach().
        m_watches.append({vendorId, productId, std::move(attached), std::move(removed)});
    }
    int maxInputReportSize(Device device) override
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &d : std::as_const(m_devices))
            if (d.device == device)
                return d.maxInput;
        // A device that is not plugged in, or no longer is, has size 0.
        return 0;
    }
    void discardInputReports(Device device, int size) override
    {
        QMutexLocker lock(&m_mutex);
        // Only the request is noted, with the size asked for; there are no input reports to drop.
        m_inputs.append({device, size});
    }
    bool writeOutputReport(Device device, const QByteArray &data) override
    {
        QMutexLocker lock(&m_mutex);
        // Accepts the report even for a device that was not attached, so tests can look at it in
        // reports() either way.
        m_reports.append({device, data});
        return true;
    }

    int watchCount() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_watches.size());
    }
    // Plugs a device in; the watches of its ids hear of it.
    void attach(Device device, int vendorId = 0x27BB, int productId = 0x3BCB, int maxInput = 64)
    {
        // Copies of the callbacks, so that they can run without the lock and without depending on
        // m_watches staying unchanged.
        QList<Notification> tell;
        {
            QMutexLocker lock(&m_mutex);
            m_devices.append({device, vendorId, productId, maxInput});
            for (const auto &w : std::as_const(m_watches))
                if (w.vendor == vendorId && w.product == productId)
                    tell.append(w.attached);
        }
        // QMutex is not recursive, so a callback that calls maxInputReportSize() or
        // writeOutputReport() would deadlock if the lock were still held. The device is already
        // listed by now, so the size query gives its maxInput, 64 by default.
        for (const auto &notify : tell)
            notify(device);
    }
    void remove(Device device)
    {
        QList<Notification> tell;
        {
            QMutexLocker lock(&m_mutex);
            // Stops at the first entry for the device. An unknown device matches none, so nobody
            // is notified.
            for (qsizetype i = 0; i < m_devices.size(); ++i) {
                if (m_devices[i].device != device)
                    continue;
                for (const auto &w : std::as_const(m_watches))
                    if (w.vendor == m_devices[i].vendor && w.product == m_devices[i].product)
                        tell.append(w.removed);
                // Taken off the list before the callbacks run, so one that asks for the report
                // size gets 0, unless the device was attached twice.
                m_devices.removeAt(i);
                break;
            }
        }
        for (const auto &notify : tell)
            notify(device);
    }
    QList<Report> reports() const
    {
        QMutexLocker lock(&m_mutex);
        return m_reports;
    }
    void clearReports()
    {
        QMutexLocker lock(&m_mutex);
        m_reports.clear();
    }
    QList<QPair<Device, int>> inputs() const
    {
        QMutexLocker lock(&m_mutex);
        return m_inputs;
    }

private:
    struct Watch
    {
        int vendor;
        int product;
        Notification attached;
        Notification removed;
    };
    struct Plugged
    {
        Device device;
        int vendor;
        int product;
        // The answer maxInputReportSize() gives for this device.
        int maxInput;
    };
    // Mutable so that the const getters can lock it too.
    mutable QMutex m_mutex;
    QList<Watch> m_watches;
    QList<Plugged> m_devices;
    QList<Report> m_reports;
    QList<QPair<Device, int>> m_inputs;
};

} // namespace QelTest

/*
 * Finds hidraw devices through udev, tells watchers when one comes or goes, and exchanges reports
 * with it through hidapi. A watch is queued to the application's thread, which starts the monitor,
 * records the watch and then scans the devices already present. The scan and later monitor events
 * meet in one place, where a syspath gets its handle. The report methods look that handle up in
 * the same table under the mutex. Notifications run after the mutex is released, so they may call
 * back into the manager.
 */
#include "platform/hid/UdevHidManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <atomic>
#include <thread>

namespace Qel {

namespace {

struct Watch
{
    int vendor;
    int product;
    HidManager::Notification attached;
    HidManager::Notification removed;
};

struct OpenDevice
{
    HidManager::Device handle = 0;
    QByteArray devnode;
    QString hidSyspath; // the HID parent, which holds the report descriptor
    int vendor = 0;
    int product = 0;
    // Opened by the first read or write that needs it, then shared by both until the device is
    // closed.
    hid_device *hid = nullptr;
    // Null until a reader is started; the thread holds its own reference to the flag.
    std::shared_ptr<std::atomic<bool>> stopReading;
    std::thread reader;
};

// "0003:000027BB:00003BCB": bus, vendor, product.
bool idsOf(udev_device *hidraw, int &vendor, int &product, QString &hidSyspath)
{
    // The parent belongs to the hidraw device, so it is not unreferenced here.
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!hid)
        return false;
    // A missing property gives an empty array, which splits into one part and is refused below. In
    // the example above, 000027BB is read as hexadecimal, giving 10171.
    const QList<QByteArray> parts = QByteArray(udev_device_get_property_value(hid, "HID_ID")).split(':');
    if (parts.size() != 3)
        return false;
    bool okVendor = false;
    bool okProduct = false;
    vendor = int(parts[1].toUInt(&okVendor, 16));
    product = int(parts[2].toUInt(&okProduct, 16));
    hidSyspath = QString::fromUtf8(udev_device_get_syspath(hid));
    return okVendor && okProduct;
}

} // namespace

struct UdevHidManager::State
{
    QMutex mutex;
    QList<Watch> watches;
    QMap<QByteArray, OpenDevice *> devices; // by syspath; main thread changes it
    // Counts up and is not reused, so a device plugged in again gets a new handle. It starts at 1,
    // which leaves 0 free to mean no device.
    HidManager::Device nextHandle = 1;
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;

    ~State()
    {
        // The notifier goes first, as it watches the monitor's descriptor. Readers must be joined
        // before their devices are deleted, because destroying a joinable std::thread ends the
        // process.
        delete notifier;
        for (OpenDevice *device : std::as_const(devices))
            close(device);
        qDeleteAll(devices);
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }

    // The order matters: the flag is set, the reader is joined, and only then is the hidapi handle
    // it reads from closed. The join can wait for the rest of a read, up to about 250 ms.
    static void close(OpenDevice *device)
    {
        if (device->stopReading)
            *device->stopReading = true;
        if (device->reader.joinable())
            device->reader.join();
        if (device->hid)
            hid_close(device->hid);
        device->hid = nullptr;
    }

    // The caller holds the mutex, and must keep it for as long as it uses the pointer, since a
    // removal deletes the device.
    OpenDevice *find(HidManager::Device handle)
    {
        for (OpenDevice *device : std::as_const(devices))
            if (device->handle == handle)
                return device;
        return nullptr;
    }

    // Main thread.
    void start()
    {
        if (monitor)
            return;
        context = udev_new();
        if (!context)
            return;
        monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor)
            return;
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
        // Receiving starts before the caller scans, so a device plugged in during the scan is not
        // missed.
        udev_monitor_enable_receiving(monitor);
        notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { readMonitor(); });
    }

    // Main thread: every hidraw device present now, as if just attached.
    void enumerate(const Watch &watch)
    {
        udev_enumerate *enumeration = udev_enumerate_new(context);
        if (!enumeration)
            return;
        udev_enumerate_add_match_subsystem(enumeration, "hidraw");
        udev_enumerate_scan_devices(enumeration);
        for (udev_list_entry *entry = udev_enumerate_get_list_entry(enumeration); entry;
             entry = udev_list_entry_get_next(entry)) {
            // Null when the device has vanished since the scan.
            if (udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))) {
                added(device, &watch);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumeration);
    }

    void readMonitor()
    {
        while (udev_device *device = udev_monitor_receive_device(monitor)) {
            const QByteArray action(udev_device_get_action(device));
            if (action == "add")
                added(device, nullptr);
            else if (action == "remove")
                removedDevice(device);
            udev_device_unref(device);
        }
    }

    // `only`: tell just this watch (a device found when it started).
    void added(udev_device *device, const Watch *only)
    {
        int vendor = 0;
        int product = 0;
        QString hidSyspath;
        if (!idsOf(device, vendor, product, hidSyspath) || !udev_device_get_devnode(device))
            return;
        const QByteArray syspath(udev_device_get_syspath(device));
        QList<HidManager::Notification> tell;
        HidManager::Device handle = 0;
        {
            QMutexLocker lock(&mutex);
            // A device already in the table keeps its handle, so a second watch of the same ids is
            // given the same one.
            OpenDevice *known = devices.value(syspath);
            if (!known) {
                known = new OpenDevice;
                known->handle = nextHandle++;
                known->devnode = udev_device_get_devnode(device);
                known->hidSyspath = hidSyspath;
                known->vendor = vendor;
                known->product = product;
                devices.insert(syspath, known);
            }
            handle = known->handle;
            // The address tells one watch from another, even when two have the same ids.
            for (const Watch &watch : std::as_const(watches))
                if (watch.vendor == vendor && watch.product == product && (!only || only == &watch))
                    tell.append(watch.attached);
        }
        for (const auto &notify : std::as_const(tell))
            notify(handle);
    }

    void removedDevice(udev_device *device)
    {
        const QByteArray syspath(udev_device_get_syspath(device));
        QList<HidManager::Notification> tell;
        HidManager::Device handle = 0;
        {
            QMutexLocker lock(&mutex);
            // Once taken out of the table, the handle is unknown to the report methods, including
            // when they are called from the removed notification.
            OpenDevice *known = devices.take(syspath);
            if (!known)
                return;
            handle = known->handle;
            for (const Watch &watch : std::as_const(watches))
                if (watch.vendor == known->vendor && watch.product == known->product)
                    tell.append(watch.removed);
            // Joining under the lock cannot deadlock, because the reader never takes the mutex.
            close(known);
            delete known;
        }
        for (const auto &notify : std::as_const(tell))
            notify(handle);
    }
};

UdevHidManager::UdevHidManager()
    : m_state(std::make_shared<State>())
{
}

UdevHidManager::~UdevHidManager() = default;

void UdevHidManager::watch(int vendorId, int productId, Notification attached, Notification removed)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return; // nowhere to deliver notifications
    // A weak pointer, so that a queued call does nothing if the manager is destroyed first.
    // Queuing also means that no notification arrives before this method returns, even on the main
    // thread.
    std::weak_ptr<State> weak = m_state;
    QMetaObject::invokeMethod(
        app,
        [weak, vendorId, productId, attached = std::move(attached), removed = std::move(removed)] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            state->start();
            if (!state->context)
                return;
            {
                QMutexLocker lock(&state->mutex);
                state->watches.append({vendorId, productId, attached, removed});
            }
            state->enumerate(state->watches.last());
        },
        Qt::QueuedConnection);
}

int UdevHidManager::maxInputReportSize(Device device)
{
    QString path;
    {
        // Only the path is taken under the lock; the file is read without holding up other
        // callers. An unknown handle leaves the path empty and gives 0.
        QMutexLocker lock(&m_state->mutex);
        if (OpenDevice *known = m_state->find(device))
            path = known->hidSyspath + QStringLiteral("/report_descriptor");
    }
    QFile descriptor(path);
    if (path.isEmpty() || !descriptor.open(QIODevice::ReadOnly))
        return 0;
    return MaxInputReportSize(descriptor.readAll());
}

void UdevHidManager::discardInputReports(Device device, int size)
{
    QMutexLocker lock(&m_state->mutex);
    OpenDevice *known = m_state->find(device);
    // One reader for each device: a further call changes nothing, even with another size.
    if (!known || known->reader.joinable() || size <= 0)
        return;
    if (!known->hid)
        known->hid = hid_open_path(known->devnode.constData());
    if (!known->hid)
        return;
    known->stopReading = std::make_shared<std::atomic<bool>>(false);
    // Blocks in the kernel between reports; wakes four times a second to see whether
    // to stop.
    known->reader = std::thread([hid = known->hid, stop = known->stopReading, size] {
        QByteArray buffer(size, '\0');
        while (!*stop) {
            // A time-out returns 0 and the loop goes on; a negative result, as after unplugging,
            // ends it.
            if (hid_read_timeout(hid, reinterpret_cast<unsigned char *>(buffer.data()), size_t(size), 250) < 0)
                break;
        }
    });
}

bool UdevHidManager::writeOutputReport(Device device, const QByteArray &data)
{
    QMutexLocker lock(&m_state->mutex);
    OpenDevice *known = m_state->find(device);
    if (!known)
        return false;
    if (!known->hid)
        known->hid = hid_open_path(known->devnode.constData());
    if (!known->hid)
        return false;
    // hidapi takes the report ID as the first byte.
    const QByteArray report = QByteArray(1, '\0') + data;
    // The count written includes the ID byte, so 8 bytes of data must give 9. A failure returns -1
    // and so gives false.
    return hid_write(known->hid, reinterpret_cast<const unsigned char *>(report.constData()), size_t(report.size()))
        == report.size();
}

// Walks the descriptor item by item, adding up the input bits of each report ID. For example, 75
// 08 95 40 81 02 sets size 8 and count 64, then adds 512 bits: 64 bytes, or 65 if IDs are used.
int UdevHidManager::MaxInputReportSize(const QByteArray &descriptor)
{
    QMap<int, int> bits; // by report ID
    int reportSize = 0;
    int reportCount = 0;
    int reportId = 0;
    bool usesIds = false;
    for (qsizetype i = 0; i < descriptor.size();) {
        const quint8 prefix = quint8(descriptor[i]);
        if (prefix == 0xFE) { // a long item: skip it
            if (i + 1 >= descriptor.size())
                break;
            // Three bytes of header, then as many data bytes as the second byte says.
            i += 3 + quint8(descriptor[i + 1]);
            continue;
        }
        // The low two bits give the data length, where 3 stands for four bytes. The data is
        // little-endian, and bytes cut off at the end count as zero.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        quint32 value = 0;
        for (int k = 0; k < size && i + 1 + k < descriptor.size(); ++k)
            value |= quint32(quint8(descriptor[i + 1 + k])) << (8 * k);
        switch (prefix & 0xFC) {
        case 0x74:
            reportSize = int(value);
            break;
        case 0x94:
            reportCount = int(value);
            break;
        case 0x84:
            reportId = int(value);
            usesIds = true;
            break;
        case 0x80: // Input
            // Size and count stay in force for later items, and several inputs can share a report:
            // 3 x 1, 5 x 1 and 2 x 8 bits make 24.
            bits[reportId] += reportSize * reportCount;
            break;
        default:
            break;
        }
        i += 1 + size;
    }
    int largest = 0;
    // Each ID is a report of its own, so the largest counts, not the sum. Part bytes round up: 12
    // bits need 2 bytes.
    for (const int b : std::as_const(bits))
        largest = std::max(largest, (b + 7) / 8);
    return largest == 0 ? 0 : largest + (usesIds ? 1 : 0);
}

} // namespace Qel

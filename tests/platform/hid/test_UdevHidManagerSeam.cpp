// The real HID manager over stand-ins of libudev and hidapi: this program defines the
// libraries' functions itself, so the manager's enumerate, attach, write and removal
// paths run without a lamp or a udev daemon. A lamp here is a made-up sysfs folder
// (its HID parent holds a report descriptor), and "writing" records what hidapi got.

#include "platform/hid/UdevHidManager.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <libudev.h>
#include <hidapi/hidapi.h>

#include <unistd.h>

using namespace Qel;

namespace {

// One made-up device: the hidraw node and its HID parent.
struct FakeDevice
{
    // syspath is the key an enumeration hands out and a lookup takes; hidSyspath is the folder the
    // report descriptor is written in. action stays empty for a device that is already present and
    // is filled in by event() alone.
    QByteArray syspath, devnode, hidSyspath, hidId, action;
};

struct FakeWorld
{
    QMutex mutex;
    QList<FakeDevice> present;      // what an enumeration finds
    QList<FakeDevice> events;       // what the monitor hands out next
    // Read end first, write end second, both -1 until a monitor is created. One byte goes in per
    // queued event, so a poll on the read end wakes up just as it would on a real monitor socket.
    int monitorPipe[2] = {-1, -1};
    QList<QByteArray> written;      // every hid_write, as hidapi received it
    QList<QByteArray> opened;       // every hid_open_path
};

FakeWorld &world()
{
    static FakeWorld w;
    return w;
}

} // namespace

// The stand-ins. Opaque handles of the libraries are our own objects.
struct udev
{
    int refs = 1;
};
struct udev_monitor
{
};
struct udev_enumerate
{
    // Owns the strings that the list entries point into, so a name stays valid until the
    // enumeration is unreferenced.
    QList<QByteArray> names;
};
struct udev_list_entry
{
    udev_enumerate *owner;
    qsizetype index;
};
struct udev_device
{
    FakeDevice device;
    bool isHidParent = false;
    // Made on the first request and owned by the child, as in libudev, where a parent is borrowed
    // and must not be unreferenced by the caller.
    udev_device *parent = nullptr;
};
// The struct tag behind hidapi's hid_device typedef; the header leaves it incomplete, so it can be
// defined here.
struct hid_device_
{
    QByteArray path;
};

extern "C" {

// These definitions need C linkage and the headers' exact signatures, or the linker would not
// match them to the manager's calls.
struct udev *udev_new(void) { return new udev; }
struct udev *udev_unref(struct udev *u) { delete u; return nullptr; }

struct udev_monitor *udev_monitor_new_from_netlink(struct udev *, const char *)
{
    if (::pipe(world().monitorPipe) != 0)
        return nullptr;
    return new udev_monitor;
}
int udev_monitor_filter_add_match_subsystem_devtype(struct udev_monitor *, const char *, const char *) { return 0; }
int udev_monitor_enable_receiving(struct udev_monitor *) { return 0; }
int udev_monitor_get_fd(struct udev_monitor *) { return world().monitorPipe[0]; }
struct udev_monitor *udev_monitor_unref(struct udev_monitor *m)
{
    delete m;
    return nullptr;
}
struct udev_device *udev_monitor_receive_device(struct udev_monitor *)
{
    // event() queues the device and writes its byte under this same lock, so a device found in the
    // list has its byte in the pipe and the read below does not block. Taking one byte per device
    // keeps the pipe readable for as long as events are left.
    QMutexLocker lock(&world().mutex);
    if (world().events.isEmpty())
        return nullptr;
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(world().monitorPipe[0], &byte, 1);
    return new udev_device{world().events.takeFirst()};
}

struct udev_enumerate *udev_enumerate_new(struct udev *) { return new udev_enumerate; }
int udev_enumerate_add_match_subsystem(struct udev_enumerate *, const char *) { return 0; }
int udev_enumerate_scan_devices(struct udev_enumerate *e)
{
    // The subsystem filter is ignored and the whole present list is returned, so telling a lamp
    // from a mouse is left to the manager's own check of the ids.
    QMutexLocker lock(&world().mutex);
    for (const FakeDevice &device : std::as_const(world().present))
        e->names.append(device.syspath);
    return 0;
}
struct udev_list_entry *udev_enumerate_get_list_entry(struct udev_enumerate *e)
{
    // A null first entry is how libudev shows an empty list.
    return e->names.isEmpty() ? nullptr : new udev_list_entry{e, 0};
}
struct udev_list_entry *udev_list_entry_get_next(struct udev_list_entry *entry)
{
    udev_list_entry *next = entry->index + 1 < entry->owner->names.size() ? new udev_list_entry{entry->owner, entry->index + 1} : nullptr;
    delete entry; // the manager walks each entry once
    return next;
}
const char *udev_list_entry_get_name(struct udev_list_entry *entry) { return entry->owner->names[entry->index].constData(); }
struct udev_enumerate *udev_enumerate_unref(struct udev_enumerate *e)
{
    delete e;
    return nullptr;
}

struct udev_device *udev_device_new_from_syspath(struct udev *, const char *syspath)
{
    // Searches the present list alone. A device known just from an event is not found here and
    // gives null.
    QMutexLocker lock(&world().mutex);
    for (const FakeDevice &device : std::as_const(world().present))
        if (device.syspath == syspath)
            return new udev_device{device};
    return nullptr;
}
struct udev_device *udev_device_get_parent_with_subsystem_devtype(struct udev_device *d, const char *subsystem, const char *)
{
    // Asking for another subsystem gives null, as for a device without such a parent.
    if (QByteArray(subsystem) != "hid")
        return nullptr;
    if (!d->parent)
        d->parent = new udev_device{d->device, true};
    return d->parent;
}
const char *udev_device_get_property_value(struct udev_device *d, const char *key)
{
    // HID_ID belongs to the HID parent, not to the hidraw node, so asking the node itself gives
    // null.
    return d->isHidParent && QByteArray(key) == "HID_ID" ? d->device.hidId.constData() : nullptr;
}
const char *udev_device_get_syspath(struct udev_device *d)
{
    return d->isHidParent ? d->device.hidSyspath.constData() : d->device.syspath.constData();
}
const char *udev_device_get_devnode(struct udev_device *d) { return d->device.devnode.constData(); }
const char *udev_device_get_action(struct udev_device *d) { return d->device.action.constData(); }
struct udev_device *udev_device_unref(struct udev_device *d)
{
    // Frees the parent along with its child; a parent pointer must not be used after this.
    if (d) {
        delete d->parent;
        delete d;
    }
    return nullptr;
}

hid_device *hid_open_path(const char *path)
{
    QMutexLocker lock(&world().mutex);
    world().opened.append(path);
    return new hid_device_{path};
}
int hid_write(hid_device *, const unsigned char *data, size_t length)
{
    QMutexLocker lock(&world().mutex);
    world().written.append(QByteArray(reinterpret_cast<const char *>(data), qsizetype(length)));
    return int(length);
}
// Sleeps for the whole timeout and returns 0, hidapi's result for "nothing arrived". Returning at
// once would make a loop around it spin.
int hid_read_timeout(hid_device *, unsigned char *, size_t, int milliseconds)
{
    ::usleep(useconds_t(milliseconds) * 1000);
    return 0;
}
void hid_close(hid_device *device) { delete device; }

} // extern "C"

class TestUdevHidManagerSeam : public QObject
{
    Q_OBJECT

    QTemporaryDir m_sys;

    // Creates the HID parent's folder with its descriptor on disk and returns the matching record,
    // without adding it to the world. hidId has the kernel's form bus:vendor:product in hex, so
    // "0003:000027BB:00003BCB" matches a watch for 0x27BB, 0x3BCB.
    FakeDevice lamp(const QByteArray &name, const QByteArray &hidId) const
    {
        const QByteArray hid = QFile::encodeName(m_sys.filePath(QString::fromLatin1(name) + "-hid"));
        QDir().mkpath(QString::fromUtf8(hid));
        QFile descriptor(QString::fromUtf8(hid) + "/report_descriptor");
        descriptor.open(QIODevice::WriteOnly);
        // 64 input bytes and 64 output bytes, no report ids.
        descriptor.write(QByteArray::fromHex("0600ff0901a10175089540810275089540" "9102c0"));
        return {QFile::encodeName(m_sys.filePath(QString::fromLatin1(name))), "/dev/" + name, hid, hidId, {}};
    }
    // Takes the device by value, so the action is set on a copy and the caller's record can serve
    // for another event.
    void event(FakeDevice device, const QByteArray &action) const
    {
        device.action = action;
        QMutexLocker lock(&world().mutex);
        world().events.append(device);
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(world().monitorPipe[1], &byte, 1);
    }

private slots:
    void enumerateAttachWriteAndRemove()
    {
        const FakeDevice present = lamp("hidraw3", "0003:000027BB:00003BCB");
        const FakeDevice other = lamp("hidraw4", "0003:0000046D:0000C077"); // a mouse: not watched
        {
            // The inner scope releases the lock before the manager is built, since its enumeration
            // takes the same mutex.
            QMutexLocker lock(&world().mutex);
            world().present = {present, other};
        }
        UdevHidManager manager;
        QList<HidManager::Device> attached, removed;
        manager.watch(0x27BB, 0x3BCB, [&](HidManager::Device d) { attached.append(d); },
                      [&](HidManager::Device d) { removed.append(d); });
        QTRY_COMPARE_WITH_TIMEOUT(attached.size(), 1, 5000); // the lamp present at the start
        const HidManager::Device first = attached.first();
        // 64 fields of 8 bits are 64 bytes, and without report ids no extra byte is counted.
        QCOMPARE(manager.maxInputReportSize(first), 64);

        // hidapi takes the report id first: a 0 byte before the 64 bytes of the report.
        const QByteArray report = QByteArray::fromHex("1000ff000000000000") + QByteArray(55, '\0');
        // The report is 9 + 55 = 64 bytes, so hidapi must receive 65.
        QVERIFY(manager.writeOutputReport(first, report));
        QCOMPARE(world().written.size(), 1);
        QCOMPARE(world().written.first(), QByteArray(1, '\0') + report);
        // One open in all, which also shows that the unwatched hidraw4 was left alone.
        QCOMPARE(world().opened, QList<QByteArray>{"/dev/hidraw3"});

        // A second lamp plugged in, then the first pulled out.
        const FakeDevice plugged = lamp("hidraw5", "0003:000027BB:00003BCB");
        // The new lamp is not in the present list, so attaching it has to work from the event's
        // own device.
        event(plugged, "add");
        QTRY_COMPARE_WITH_TIMEOUT(attached.size(), 2, 5000);
        QVERIFY(attached.last() != first);
        // The present list still holds this lamp; the action alone says it is gone, and the
        // manager must map it back to the handle it gave out.
        event(present, "remove");
        QTRY_COMPARE_WITH_TIMEOUT(removed, QList<HidManager::Device>{first}, 5000);
        QVERIFY(!manager.writeOutputReport(first, report)); // gone
        QVERIFY(manager.writeOutputReport(attached.last(), report));
        QCOMPARE(world().opened.last(), QByteArray("/dev/hidraw5"));
        event(other, "add"); // not a lamp: nobody told
        // A callback that must not come can only be waited for, hence the fixed pause before the
        // count is checked again.
        QTest::qWait(100);
        QCOMPARE(attached.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestUdevHidManagerSeam)
#include "test_UdevHidManagerSeam.moc"

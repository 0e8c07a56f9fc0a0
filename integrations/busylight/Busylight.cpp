/*
 * Turns colours and light sequences into 65-byte lamp reports and keeps the lamp showing the
 * latest one. The colour and pulse functions fill a zeroed buffer through lampFrame and hand it to
 * WriteBuffer, which stores it and sends it if a lamp is attached. The stored report stays in the
 * classic layout and is converted only when sent. Shared state sits behind one non-recursive
 * mutex, so code that already holds the lock must call sendLocked, not WriteBuffer.
 */
#include "integrations/busylight/Busylight.h"

#include "platform/Services.h"
#include "platform/hid/UdevHidManager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace Qel {

namespace {

struct State
{
    QMutex mutex; // the current lamp, the last report and sending them
    // 0 stands for no lamp.
    HidManager::Device current = 0;
    QByteArray last = QByteArray(Busylight::ReportSize, '\0');
    std::shared_ptr<HidManager> hid;
    QSet<QPair<qint64, qint64>> watched;
    QPointer<QTimer> timer; // main thread only
};

State &state()
{
    static State s;
    return s;
}

bool currentLayout()
{
    // "classic" (the lamp's original layout, the default) or "current" (the documented
    // layout of current firmware).
    return Services::current()->config.Text(QStringLiteral("busylight"), QStringLiteral("reportLayout")) == QLatin1String("current");
}

// Under the lock.
void sendLocked(const QByteArray &report)
{
    State &s = state();
    // Without a lamp or a manager the report is dropped here; it reaches a later lamp only if the
    // caller has put it in `last`.
    if (s.current && s.hid)
        s.hid->writeOutputReport(s.current, report);
}

// Keeps the low eight bits rather than clamping: 256 becomes 0 and -1 becomes 255.
quint8 byteOf(std::int32_t value)
{
    return quint8(value & 0xFF);
}

} // namespace

void Busylight::Connect()
{
    initUsbWithVendorID(0x27BB, 0x3BCB);
    initUsbWithVendorID(0x04D8, 0xF848);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return; // no main loop to run the keep-alive on
    // A new timer each time, so the 2-second rhythm starts again from now.
    QMetaObject::invokeMethod(
        app,
        [] {
            State &s = state();
            // Runs on the application's thread whichever thread called Connect, because a QTimer
            // must be started and deleted in its own thread. On the first call the pointer is null
            // and the delete does nothing.
            delete s.timer;
            s.timer = new QTimer;
            QObject::connect(s.timer, &QTimer::timeout, s.timer, [] { updateLamp(); });
            s.timer->start(KeepAliveMs);
        },
        Qt::QueuedConnection);
}

bool Busylight::IsConnected()
{
    QMutexLocker lock(&state().mutex);
    return state().current != 0;
}

void Busylight::initUsbWithVendorID(std::int64_t vendorId, std::int64_t productId)
{
    std::shared_ptr<HidManager> hid;
    {
        QMutexLocker lock(&state().mutex);
        // One watch a pair for the whole process; a second Connect reuses it.
        if (state().watched.contains({vendorId, productId}))
            return;
        // Recorded before the lock is released, so two threads connecting at once cannot both
        // start a watch for the same pair.
        state().watched.insert({vendorId, productId});
        if (!state().hid)
            state().hid = Services::current()->hid([] { return std::make_shared<UdevHidManager>(); });
        hid = state().hid;
    }
    if (!hid)
        return;
    // Started outside the lock, on a pool thread; the captured pointer keeps the manager alive
    // until watch returns.
    QThreadPool::globalInstance()->start([hid, vendorId, productId] {
        hid->watch(int(vendorId), int(productId), Handle_DeviceMatchingCallback, Handle_DeviceRemovalCallback);
    });
}

void Busylight::Handle_DeviceMatchingCallback(HidManager::Device device)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.current = device;
    const int size = s.hid ? s.hid->maxInputReportSize(device) : 0;
    if (size <= 0)
        return; // the next keep-alive tick sends the last report
    s.hid->discardInputReports(device, size);
    // Gives the new lamp the latest command, even one issued while nothing was attached.
    sendLocked(currentLayout() ? EncodeCurrent(s.last) : s.last);
}

void Busylight::Handle_DeviceRemovalCallback(HidManager::Device)
{
    QMutexLocker lock(&state().mutex);
    state().current = 0;
}

void Busylight::lampFrame(QByteArray &buffer, int frame, std::int32_t red, std::int32_t green, std::int32_t blue,
                          std::int32_t speed, std::int32_t sound, std::int32_t volume)
{
    if (frame > 8 || buffer.size() < ReportSize)
        return; // beyond the eighth step there is no room in the report
    // Frames 0 and 1 share bytes 0 to 7 and differ only in the number at byte 0, by which
    // EncodeCurrent tells a single colour from a sequence. Frame 8 fills bytes 56 to 63.
    const int offset = frame <= 0 ? 0 : 8 * (frame - 1);
    buffer[offset + 0] = char(byteOf(frame));
    buffer[offset + 2] = char(byteOf(red));
    buffer[offset + 3] = char(byteOf(green));
    buffer[offset + 4] = char(byteOf(blue));
    buffer[offset + 5] = char(byteOf(speed));
    // Sound 3 with volume 5 gives 53, which is 0x35. A volume above 15 would carry into the sound
    // bits.
    buffer[offset + 7] = char(byteOf(sound * 16 + volume));
}

void Busylight::lampFrame2(QByteArray &buffer, int frameNumber, const BusylightFrame &frame)
{
    lampFrame(buffer, frameNumber, frame.Red, frame.Green, frame.Blue, frame.Speed, frame.Sound, frame.Volume);
}

void Busylight::sendColor(void *, std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t speed,
                          std::int32_t sound, std::int32_t volume)
{
    QByteArray buffer(ReportSize, '\0');
    lampFrame(buffer, 0, red, green, blue, speed, sound, volume);
    WriteBuffer(buffer);
}

void Busylight::PulseBuild(void *, const BusylightFrame &frame1, const BusylightFrame &frame2,
                           const BusylightFrame &frame3, const BusylightFrame &frame4, const BusylightFrame &frame5,
                           const BusylightFrame &frame6, const BusylightFrame &frame7, const BusylightFrame &frame8)
{
    QByteArray buffer(ReportSize, '\0');
    // Each step starts as frame1, so an inactive later frame repeats it instead of going dark.
    // Round 1 overwrites the number 0 left by round 0, which marks the report as a sequence.
    for (int n = 0; n <= 8; ++n)
        lampFrame2(buffer, n, frame1);
    const BusylightFrame *others[] = {&frame2, &frame3, &frame4, &frame5, &frame6, &frame7, &frame8};
    for (int k = 2; k <= 8; ++k) {
        if (others[k - 2]->Active)
            lampFrame2(buffer, k, *others[k - 2]);
    }
    WriteBuffer(buffer);
}

void Busylight::Pulse(void *, std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t step1,
                      std::int32_t step2, std::int32_t step3, std::int32_t step4, std::int32_t step5, std::int32_t step6,
                      std::int32_t step7, std::int32_t step8)
{
    QByteArray buffer(ReportSize, '\0');
    const std::int32_t steps[] = {step1, step2, step3, step4, step5, step6, step7, step8};
    for (int k = 1; k <= 8; ++k) {
        const std::int32_t s = steps[k - 1];
        // Each step value is a brightness out of 255 applied to the one colour, in integer
        // division: red 64 at step 128 gives 32.
        lampFrame(buffer, k, red * s / 255, green * s / 255, blue * s / 255, 1, 0, 0);
    }
    WriteBuffer(buffer);
}

void Busylight::WriteBuffer(const QByteArray &buffer)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // Cut or zero-padded to exactly ReportSize, because EncodeCurrent does not convert anything
    // shorter.
    s.last = buffer.left(ReportSize);
    s.last.resize(ReportSize, '\0');
    sendLocked(currentLayout() ? EncodeCurrent(s.last) : s.last);
}

void Busylight::updateLamp()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.current)
        return;
    // Current firmware keeps its sequence running on a keep-alive step; sending the
    // colour again would restart it.
    sendLocked(currentLayout() ? CurrentKeepAlive() : s.last);
}

QByteArray Busylight::LastBuf()
{
    QMutexLocker lock(&state().mutex);
    return state().last;
}

namespace {

// Must run after the steps are written, since the checksum sums bytes 0 to 61 and is stored high
// byte first. For the keep-alive step that is 0x8F + 3 * 0xFF = 908, stored as 0x03 0x8C.
void finishCurrent(QByteArray &report)
{
    report[59] = char(0xFF);
    report[60] = char(0xFF);
    report[61] = char(0xFF);
    quint16 sum = 0;
    for (int i = 0; i < 62; ++i)
        sum = quint16(sum + quint8(report[i]));
    report[62] = char(sum >> 8);
    report[63] = char(sum & 0xFF);
}

// Rounds to the nearest value: 255 gives 100, 128 gives 50 and 1 gives 0. The inner cast keeps
// bytes above 127 from turning negative where char is signed.
quint8 scaled(char value)
{
    return quint8((quint8(value) * 100 + 127) / 255);
}

} // namespace

QByteArray Busylight::EncodeCurrent(const QByteArray &classic)
{
    QByteArray report(64, '\0');
    if (classic.size() < ReportSize)
        return report;
    const auto step = [&](int index, int from, int jumpTo, bool sequence) {
        const char *source = classic.constData() + from;
        char *target = report.data() + 8 * index;
        target[0] = char(0x10 | (jumpTo & 0x0F)); // jump, to that step
        target[2] = char(scaled(source[2]));
        target[3] = char(scaled(source[3]));
        target[4] = char(scaled(source[4]));
        const quint8 speed = quint8(source[5]);
        // A sequence step has no off-time, so the next step follows directly. A single colour uses
        // its Speed for both times: 4 means 0.4 s on and 0.4 s off.
        target[5] = char(sequence ? std::max<quint8>(speed, 1) : speed);
        target[6] = char(sequence ? 0 : speed);
        const quint8 sound = quint8(source[7]) >> 4;
        const quint8 volume = quint8(source[7]) & 0x0F;
        // Volume is capped to fit three bits: sound 3 with volume 9 gives 0x80 | 0x18 | 7 = 0x9F.
        if (sound || volume)
            target[7] = char(0x80 | (sound << 3) | std::min<quint8>(volume, 7));
    };
    if (classic[0] == 0) {
        step(0, 0, 0, false);
    } else {
        // The jump targets run 1 to 6 and then 0. Seven steps end at byte 55, which leaves the
        // last eight bytes for the trailer.
        for (int k = 0; k < 7; ++k)
            step(k, 8 * k, (k + 1) % 7, true);
    }
    finishCurrent(report);
    return report;
}

QByteArray Busylight::CurrentKeepAlive()
{
    QByteArray report(64, '\0');
    report[0] = char(0x8F); // keep-alive, 15 s
    finishCurrent(report);
    return report;
}

void Busylight::ResetForTests()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.current = 0;
    s.last = QByteArray(ReportSize, '\0');
    s.hid.reset();
    // With the pairs forgotten, the next Connect watches again; it also replaces the timer stopped
    // here.
    s.watched.clear();
    if (s.timer)
        s.timer->stop();
}

} // namespace Qel

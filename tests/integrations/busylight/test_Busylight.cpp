// The Busylight driver, integration and view over a fake HID layer: the report bytes,
// hot-plug, the keep-alive, the documented layout of current firmware.

#include "integrations/busylight/Busylight.h"
#include "integrations/busylight/BusylightIntegration.h"
#include "integrations/busylight/BusylightViewController.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"

#include "WireFixture.h"
#include "tests/support/FakeHidManager.h"
#include "tests/support/TestServices.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QFile>
#include <QTest>

using namespace Qel;

namespace {

const QString Guid = QStringLiteral("busylight-guid");

// "s1: 00 00 40 40 00 00 00 00, ..." -> bytes; steps not named are zero.
QByteArray report(const QMap<int, QByteArray> &steps)
{
    // Starting from zeros makes an empty map the dark report. Step k fills the eight bytes from 8
    // * (k - 1), so step 2 starts at byte 8. Each hex string must decode to exactly eight bytes,
    // or replace() would change the length and shift the steps behind it.
    QByteArray bytes(Busylight::ReportSize, '\0');
    for (auto it = steps.begin(); it != steps.end(); ++it)
        bytes.replace(8 * (it.key() - 1), 8, QByteArray::fromHex(it.value()));
    return bytes;
}

// The reports of the documented current layout, by title.
QMap<QString, QByteArray> currentReports()
{
    QMap<QString, QByteArray> reports;
    QString title;
    // A "## " line opens a report, and its title runs from column 3 up to the two spaces before
    // "checksum". Hex lines below it are joined until the next title, so a report may span several
    // lines. Other lines starting with # and anything before the first title are skipped.
    for (const QByteArray &line : Test::readFixture("busylight/current-firmware-reports.txt").split('\n')) {
        if (line.startsWith("## ")) {
            title = QString::fromUtf8(line.mid(3, line.indexOf("  checksum") - 3));
        } else if (!line.startsWith('#') && !line.trimmed().isEmpty() && !title.isEmpty()) {
            reports[title] += QByteArray::fromHex(line.simplified().replace(' ', ""));
        }
    }
    return reports;
}

// The threads of this process, as the kernel counts them.
int threadCount()
{
    // Linux only: elsewhere the file does not open and the result is -1. It is read in one go
    // because files under /proc report a size of zero.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

} // namespace

// Drives the lamp code at three levels: the static driver calls, the integration that turns a
// telephony state into a report, and the settings view. The driver keeps its last report, its
// watches and its timer in static state, so the tests are independent only because start() and
// cleanup() reset it. LastBuf() gives the report the driver holds, while the fake HID layer
// records what was really sent; the two differ as long as no lamp is attached.
class TestBusylight : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    std::shared_ptr<QelTest::FakeHidManager> m_hid;

    // Puts the driver into a fresh state with the given report layout. The driver is reset while
    // the old services still exist, and the old profile is destroyed before the new one is built,
    // so two never overlap. A plain assignment would build the new one first. The fake HID layer
    // must be in place before anything connects. A test may call this again to change the layout
    // chosen by init().
    void start(const QString &layout = QStringLiteral("classic"))
    {
        Busylight::ResetForTests();
        BusylightIntegration::SetInitialised(false);
        InstallationConfig config;
        config.Set("busylight", "reportLayout", layout);
        m_profile.reset();
        m_profile = std::make_unique<QelTest::TestServices>(QelTest::TestServices::InMemory, config);
        m_hid = std::make_shared<QelTest::FakeHidManager>();
        m_profile->services->setHid(m_hid);
    }
    // The watches may appear only after Connect() has returned, so this waits for both. A test
    // that attached a lamp earlier could find nobody listening.
    void connectDriver()
    {
        Busylight::Connect();
        QTRY_COMPARE_WITH_TIMEOUT(m_hid->watchCount(), 2, 5000);
    }
    // Empty when nothing was sent, which never equals a full report, so a missing send fails the
    // comparison instead of crashing.
    QByteArray lastSent() const { return m_hid->reports().isEmpty() ? QByteArray() : m_hid->reports().last().data; }

private slots:
    void init() { start(); }
    void cleanup()
    {
        // The driver lets go before the services it uses are destroyed.
        Busylight::ResetForTests();
        m_profile.reset();
    }

    void typeAnswers()
    {
        const BusylightIntegration busylight;
        QCOMPARE(busylight.TypeIntegrationName(), QString("Busylight"));
        QVERIFY(!busylight.TypeAddressbookIntegration() && !busylight.TypeMultipleInstances() && !busylight.TypeIsBeta());
        QCOMPARE(busylight.TypeIntegrationVersion(), QString("2.4.0.0"));
        QVERIFY(!busylight.TypeIntegrationImage().isNull());
    }

    // In each eight-byte step, byte 0 is the step number, bytes 2 to 4 are red, green and blue,
    // byte 5 is the speed and byte 7 holds sound and volume. A solid colour needs only the first
    // step, numbered 0; "0000404000000000" is red 0x40 with green 0x40, hence yellow.
    void reportsForTheTelephonyState_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("forwarding");
        QTest::addColumn<bool>("dnd");
        QTest::addColumn<bool>("message");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray green = "0000008000000000", blue = "0000000080000000";
        // Repeats one colour in all eight steps, changing only the leading number: for k = 3 the
        // green step becomes "0300008000000000".
        const auto eight = [](const QByteArray &step) {
            QMap<int, QByteArray> steps;
            for (int k = 1; k <= 8; ++k)
                steps[k] = QByteArray::number(k, 16).rightJustified(2, '0') + step.mid(2);
            return steps;
        };
        QTest::newRow("1: yellow") << 1 << false << false << false << report({{1, "0000404000000000"}});
        QTest::newRow("3: red whatever the flags") << 3 << true << true << true << report({{1, "0000ff0000000000"}});
        QTest::newRow("5: green in all eight steps") << 5 << false << false << false << report(eight(green));
        QTest::newRow("5 forwarded: blue") << 5 << true << false << false << report(eight(blue));
        QTest::newRow("5 do not disturb: blue") << 5 << false << true << false << report(eight(blue));
        auto message = eight(green);
        // Only step 2 changes, to red 0x40 and blue 0x40 with speed 2; the other seven keep the
        // base colour, so the message shows as a purple flash within it.
        message[2] = "0200400040020000";
        QTest::newRow("6 with a message: step 2 purple") << 6 << false << false << true << report(message);
        auto blueMessage = eight(blue);
        blueMessage[2] = "0200400040020000";
        QTest::newRow("5 forwarded with a message: blue, step 2 purple") << 5 << true << false << true << report(blueMessage);
        QTest::newRow("6 do not disturb with a message: blue, step 2 purple") << 6 << false << true << true << report(blueMessage);
        // Here the dark steps still carry their numbers, unlike the all-zero report. One digit is
        // enough, as k stops at 8.
        QMap<int, QByteArray> ringing{{1, "0100ff0000040000"}};
        for (int k = 2; k <= 8; ++k)
            ringing[k] = "0" + QByteArray::number(k) + "00000000000000";
        QTest::newRow("7: one red step, seven dark") << 7 << false << false << false << report(ringing);
        // Forwarding and message are both set in these rows to show that they light nothing by
        // themselves.
        for (const int dark : {0, 2, 4, 8, -3})
            QTest::newRow(qPrintable(QStringLiteral("%1: dark").arg(dark))) << dark << true << false << true
                                                                           << report({});
    }
    void reportsForTheTelephonyState()
    {
        QFETCH(int, device);
        QFETCH(bool, forwarding);
        QFETCH(bool, dnd);
        QFETCH(bool, message);
        QFETCH(QByteArray, expected);
        // Only the name is stored. The missing enabled key counts as enabled, so the state below
        // goes through.
        IntegrationSettings(*m_profile->services).Write(Guid, {{Keys::QelIntegrationName, "Busylight"}});
        BusylightIntegration busylight;
        QTRY_VERIFY(true);
        // The state arrives before any lamp is there. The driver has to keep the report and send
        // it on attach, which is why both LastBuf() and lastSent() are compared afterwards.
        busylight.SetAvailabilityState(2, device, forwarding, dnd, message, Guid);
        QTRY_COMPARE_WITH_TIMEOUT(m_hid->watchCount(), 2, 5000);
        m_hid->attach(7);
        QCOMPARE(Busylight::LastBuf().toHex(' '), expected.toHex(' '));
        QCOMPARE(lastSent().toHex(' '), expected.toHex(' '));
        // The availability state plays no part.
        busylight.SetAvailabilityState(1, device, forwarding, dnd, message, Guid);
        QCOMPARE(lastSent().toHex(' '), expected.toHex(' '));
    }

    void driverEdgeCases()
    {
        // After the null sender, the arguments are red, green, blue, speed, sound and volume. No
        // lamp is connected in this test, so LastBuf() is the only place to see the result.
        Busylight::sendColor(nullptr, 255, 0, 0, 0, 0, 0);
        QCOMPARE(Busylight::LastBuf(), report({{1, "0000ff0000000000"}}));
        Busylight::sendColor(nullptr, 0, 0, 0, 0, 1, 2);
        QCOMPARE(quint8(Busylight::LastBuf()[7]), quint8(0x12));
        // Sound×16+Volume, kept to its byte: values past 15 carry over, as the lamp reads them.
        Busylight::sendColor(nullptr, 0, 0, 0, 0, 17, 3);
        // 17 * 16 + 3 is 275, and less 256 that leaves 19, or 0x13.
        QCOMPARE(quint8(Busylight::LastBuf()[7]), quint8((17 * 16 + 3) % 256));
        Busylight::sendColor(nullptr, 0, 0, 0, 0, 2, 20);
        // 32 + 20 is 52, or 0x34: the volume has carried into the upper half of the byte, which
        // belongs to the sound.
        QCOMPARE(quint8(Busylight::LastBuf()[7]), quint8(2 * 16 + 20));
        BusylightFrame first;
        first.Red = 10;
        first.Active = false; // written all the same
        const BusylightFrame off;
        // In this layout the first frame's colour fills all eight steps, and the seven frames
        // passed as off leave no trace in the report.
        Busylight::PulseBuild(nullptr, first, off, off, off, off, off, off, off);
        for (int k = 1; k <= 8; ++k)
            QCOMPARE(Busylight::LastBuf().mid(8 * (k - 1), 8).toHex(), QByteArray::number(k, 16).rightJustified(2, '0') + "000a0000000000");
        // A base colour followed by eight brightness levels out of 255, one for each step. Red 255
        // at levels 255, 128, 1 and 0 gives those same numbers back.
        Busylight::Pulse(nullptr, 255, 200, 0, 255, 128, 1, 0, 100, 0, 0, 0);
        const QByteArray pulse = Busylight::LastBuf();
        QCOMPARE(QList<int>({quint8(pulse[2]), quint8(pulse[10]), quint8(pulse[18]), quint8(pulse[26])}), (QList<int>{255, 128, 1, 0}));
        // Step 5 starts at byte 32 and its green is at offset 3: 200 * 100 / 255 is 78.4, cut to
        // 78.
        QCOMPARE(int(quint8(pulse[32 + 3])), 78); // green 200 at step 100
        QCOMPARE(int(quint8(pulse[5])), 1);       // speed 1
        QByteArray buffer(Busylight::ReportSize, '\0');
        // Eight steps fill the 64 bytes, so step 9 would begin just past the end; the call must
        // leave the buffer alone.
        Busylight::lampFrame(buffer, 9, 1, 2, 3, 4, 5, 6);
        QCOMPARE(buffer, QByteArray(Busylight::ReportSize, '\0')); // no ninth step
    }

    void hotPlug()
    {
        connectDriver();
        // Before any command: zeros.
        m_hid->attach(1);
        QCOMPARE(m_hid->reports().size(), 1);
        QCOMPARE(lastSent(), QByteArray(Busylight::ReportSize, '\0'));
        // Attaching also starts reading from the lamp, here with an input size of 64.
        QCOMPARE(m_hid->inputs(), (QList<QPair<HidManager::Device, int>>{{1, 64}}));
        m_hid->remove(1);
        QVERIFY(!Busylight::IsConnected());
        // A command with no lamp is kept and shown at once on attach.
        m_hid->clearReports();
        Busylight::sendColor(nullptr, 255, 0, 0, 0, 0, 0);
        QVERIFY(m_hid->reports().isEmpty());
        m_hid->attach(2, 0x04D8, 0xF848);
        QCOMPARE(lastSent(), report({{1, "0000ff0000000000"}}));
        // Pulled and plugged again: the last colour without a new command.
        m_hid->remove(2);
        m_hid->clearReports();
        m_hid->attach(2, 0x04D8, 0xF848);
        QCOMPARE(m_hid->reports().size(), 1);
        QCOMPARE(lastSent(), report({{1, "0000ff0000000000"}}));
        // Two lamps; removing either leaves none current.
        m_hid->attach(3);
        QVERIFY(Busylight::IsConnected());
        // Lamp 3 is still plugged in, yet the driver now has no current lamp, so the colour below
        // goes nowhere.
        m_hid->remove(2);
        QVERIFY(!Busylight::IsConnected());
        m_hid->clearReports();
        Busylight::sendColor(nullptr, 0, 0, 255, 0, 0, 0);
        QVERIFY(m_hid->reports().isEmpty());
        // A lamp whose input size is unknown is current, but gets its report at the next tick.
        m_hid->attach(4, 0x27BB, 0x3BCB, 0);
        QVERIFY(Busylight::IsConnected());
        // This holds only because it is checked at once, before the two-second timer has had time
        // to fire.
        QVERIFY(m_hid->reports().isEmpty());
    }

    void attachAndRemoveStormsLeaveNothingBehind()
    {
        connectDriver();
        // One attach and remove before counting, so that threads started on first use are already
        // in the number compared later.
        m_hid->attach(1);
        m_hid->remove(1);
        const int threads = threadCount();
        for (int i = 0; i < 1000; ++i) {
            // The ids run from 100 to 106 and the second lamp is 50 higher, so the two never
            // collide. Even rounds use one vendor and product pair, odd rounds the other.
            const HidManager::Device device = 100 + i % 7; // ids come back, as hot-plugging gives them
            const bool second = i % 3 == 0;                // now and then two lamps at once
            m_hid->attach(device, i % 2 ? 0x04D8 : 0x27BB, i % 2 ? 0xF848 : 0x3BCB);
            if (second)
                m_hid->attach(device + 50);
            if (i % 10 == 0)
                Busylight::sendColor(nullptr, i % 256, 0, 255 - i % 256, 0, 0, 0);
            m_hid->remove(device);
            if (second)
                m_hid->remove(device + 50);
            // Lets queued events run now and then, so that the storm also meets the driver in the
            // middle of its work.
            if (i % 100 == 0)
                QCoreApplication::processEvents();
        }
        QVERIFY(!Busylight::IsConnected());
        QCOMPARE(threadCount(), threads);
        QCOMPARE(m_hid->watchCount(), 2);

        // One keep-alive still runs, no more: a report on attach, then one every 2 s.
        m_hid->clearReports();
        m_hid->attach(9);
        QCOMPARE(lastSent(), Busylight::LastBuf()); // the last colour, at once
        // The last colour was set in round 990: 990 % 256 is 222, so red 222 and blue 33. A report
        // of zeros would mean it was lost.
        QVERIFY(Busylight::LastBuf() != QByteArray(Busylight::ReportSize, '\0'));
        // Two ticks, or three as the rhythm falls (one, on a machine too busy to keep
        // time); a second timer would make it five or more.
        QTest::qWait(4500);
        // One report on attach plus one to three ticks makes two to four.
        QVERIFY2(m_hid->reports().size() >= 2 && m_hid->reports().size() <= 4,
                 qPrintable(QString::number(m_hid->reports().size())));
    }

    void keepAliveEveryTwoSecondsRestartedByConnect()
    {
        connectDriver();
        m_hid->attach(1);
        m_hid->clearReports();
        // Nothing was sent by a command, so this first report can come only from the timer.
        QTRY_COMPARE_WITH_TIMEOUT(m_hid->reports().size(), 1, 3000);
        QCOMPARE(lastSent(), QByteArray(Busylight::ReportSize, '\0')); // zeros before any command
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(1000);
        Busylight::Connect(); // the rhythm starts again from here
        const qint64 connectedAt = clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(m_hid->reports().size(), 2, 4000);
        const qint64 gap = clock.elapsed() - connectedAt;
        // A restarted timer fires about 2000 ms after Connect(), and 300 ms are allowed for timing
        // noise. The old rhythm would have fired after about 1000 ms and failed here.
        QVERIFY2(gap >= 1700, qPrintable(QString::number(gap))); // not the old tick 1 s after Connect
        QCOMPARE(m_hid->watchCount(), 2); // the watches were reused
    }

    // Enabled only as the number 1 (or a key that is missing): 0, 2, 1.5 and the text
    // "1" all switch it off, and the lamp is not changed.
    void onlyTheNumberOneEnables_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<bool>("lit");
        QTest::newRow("true (the number 1)") << QVariant(true) << true;
        QTest::newRow("1") << QVariant(1) << true;
        QTest::newRow("0") << QVariant(0) << false;
        QTest::newRow("2") << QVariant(2) << false;
        QTest::newRow("1.5") << QVariant(1.5) << false;
        QTest::newRow("the text 1") << QVariant(QString("1")) << false;
    }
    void onlyTheNumberOneEnables()
    {
        QFETCH(QVariant, enabled);
        QFETCH(bool, lit);
        IntegrationSettings(*m_profile->services).Write(Guid, {{Keys::QelIntegrationEnabled, enabled}});
        BusylightIntegration busylight;
        // Device state 3 is red when the integration is on. As the driver starts each row reset, a
        // row that is off has neither the initialised flag nor the red report.
        busylight.SetAvailabilityState(0, 3, false, false, false, Guid);
        QCOMPARE(BusylightIntegration::IsInitialised(), lit);
        QCOMPARE(Busylight::LastBuf() == report({{1, "0000ff0000000000"}}), lit);
    }

    void disabledThenEnabledConnectsAgain()
    {
        BusylightIntegration busylight;
        IntegrationSettings settings(*m_profile->services);
        settings.Write(Guid, {{Keys::QelIntegrationEnabled, true}});
        busylight.SetAvailabilityState(0, 3, false, false, false, Guid);
        QVERIFY(BusylightIntegration::IsInitialised());
        QCOMPARE(Busylight::LastBuf(), report({{1, "0000ff0000000000"}}));
        settings.Write(Guid, {{Keys::QelIntegrationEnabled, false}});
        // State 1 would be yellow. While disabled it changes no colour, but it does clear the
        // initialised flag, so the next enabled call has to connect again.
        busylight.SetAvailabilityState(0, 1, false, false, false, Guid);
        QVERIFY(!BusylightIntegration::IsInitialised());
        QCOMPARE(Busylight::LastBuf(), report({{1, "0000ff0000000000"}})); // the lamp keeps its colour
        settings.Write(Guid, {{Keys::QelIntegrationEnabled, true}});
        busylight.SetAvailabilityState(0, 1, false, false, false, Guid);
        QVERIFY(BusylightIntegration::IsInitialised());
        // Removing the whole entry is not the same as leaving out the enabled key: without any
        // settings the call is ignored, and the yellow from the call before stays.
        settings.Remove(Guid);
        busylight.SetAvailabilityState(0, 3, false, false, false, Guid); // no settings: ignored
        QCOMPARE(Busylight::LastBuf(), report({{1, "0000404000000000"}}));
    }

    void currentFirmwareLayout()
    {
        // init() has already started the classic layout, so the driver is reset and started again
        // with the other one.
        start(QStringLiteral("current"));
        connectDriver();
        m_hid->attach(1);
        const QMap<QString, QByteArray> expected = currentReports();
        QCOMPARE(expected.size(), 5);
        Busylight::sendColor(nullptr, 255, 0, 0, 0, 0, 0);
        QCOMPARE(lastSent().toHex(' '), expected.value("solid red (R=100%)").toHex(' '));
        Busylight::sendColor(nullptr, 0, 255, 0, 5, 0, 0);
        QCOMPARE(lastSent().toHex(' '), expected.value("green blink 0.5 s on / 0.5 s off").toHex(' '));
        Busylight::sendColor(nullptr, 255, 0, 0, 0, 1, 3);
        QCOMPARE(lastSent().toHex(' '), expected.value("red + ringtone 0x88 (OpenOffice, update bit set) volume 3").toHex(' '));
        Busylight::sendColor(nullptr, 0, 0, 0, 0, 0, 0);
        QCOMPARE(lastSent().toHex(' '), expected.value("off (all colours 0)").toHex(' '));
        QCOMPARE(Busylight::CurrentKeepAlive().toHex(' '), expected.value("keep-alive timeout 15 s").toHex(' '));
        m_hid->clearReports();
        // With this layout the timer's work is to send the keep-alive report, not to repeat the
        // last colour.
        Busylight::updateLamp();
        QCOMPARE(lastSent(), Busylight::CurrentKeepAlive());
        // A sequence: seven steps, the last jumping back to the first.
        BusylightFrame green;
        green.Green = 128;
        const BusylightFrame off;
        Busylight::PulseBuild(nullptr, green, off, off, off, off, off, off, off);
        const QByteArray sequence = lastSent();
        for (int k = 0; k < 7; ++k) {
            // The low digits name the step to go to next: the first step has 0x11, and the seventh
            // has 0x10, which returns to the start.
            QCOMPARE(quint8(sequence[8 * k]), quint8(0x10 | ((k + 1) % 7)));
            // Colours are percentages in this layout: 128 * 100 / 255 is 50.2, so 50. As in the
            // classic layout, the first frame fills every step.
            QCOMPARE(quint8(sequence[8 * k + 3]), quint8(50));
            QCOMPARE(quint8(sequence[8 * k + 5]), quint8(1)); // shown at least 0.1 s
        }
        QCOMPARE(sequence.mid(59, 3), QByteArray("\xff\xff\xff"));
    }

    void viewSaysWhetherALampIsAttached()
    {
        BusylightIntegration busylight;
        const auto controller = busylight.GetSettingsView(Guid, true);
        // The static cast relies on the integration returning its own view type; nothing checks it
        // here.
        auto *view = static_cast<BusylightViewController *>(controller.get());
        QWidget *widget = view->view();
        QVERIFY(view->MissingControls().isEmpty());
        widget->show(); // starts the driver, never enabled before
        auto *state = view->control<QLabel>("ConnectionState");
        QCOMPARE(state->text(), QString("Unknown"));
        // The watches must exist before the lamp is attached. Until the first poll has run, the
        // label stays at Unknown.
        QTRY_COMPARE_WITH_TIMEOUT(m_hid->watchCount(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QString("Disconnected"), 1000);
        m_hid->attach(1);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QString("Connected"), 1000);
        m_hid->remove(1);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QString("Disconnected"), 1000);
        QVERIFY(view->isPolling());
        widget->hide();
        QVERIFY(!view->isPolling()); // no tick after close

        // Written after the view was opened, so the save has to merge into what is stored at that
        // moment and not into a copy taken on opening.
        IntegrationSettings(*m_profile->services).Write(Guid, {{"HostKey", "kept"}});
        QVERIFY(view->SaveButtonClick());
        QCOMPARE(m_profile->preferences().value(Guid).toMap(),
                 (QVariantMap{{"HostKey", "kept"}, {Keys::QelIntegrationName, "Busylight"}, {Keys::QelIntegrationEnabled, true}}));
    }
};

QTEST_MAIN(TestBusylight)
#include "test_Busylight.moc"

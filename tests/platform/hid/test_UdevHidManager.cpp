// The real HID layer on this machine (which has no lamp): the report-descriptor reading,
// and watching that starts and ends cleanly.

#include "platform/hid/UdevHidManager.h"

#include <QTest>

using namespace Qel;

class TestUdevHidManager : public QObject
{
    Q_OBJECT

private slots:
    void inputReportSizeFromTheDescriptor_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("size");
        // Usage page (vendor), usage, collection; 8-bit fields; 64 inputs, 64 outputs.
        const QByteArray head = QByteArray::fromHex("0600ff0901a101");
        QTest::newRow("64 input bytes, no report ids")
            << head + QByteArray::fromHex("75089540" "8102" "75089540" "9102" "c0") << 64;
        QTest::newRow("report ids add their byte; the largest report counts")
            << head + QByteArray::fromHex("8501750895088102" "8502750895208102" "c0") << 33;
        QTest::newRow("16-bit count, 1-bit fields")
            << head + QByteArray::fromHex("750196000281 02" "c0").replace(' ', "") << 64;
        QTest::newRow("outputs only") << head + QByteArray::fromHex("750895409102c0") << 0;
        QTest::newRow("cut short") << QByteArray::fromHex("7508954081") << 64;
        QTest::newRow("empty") << QByteArray() << 0;
    }
    void inputReportSizeFromTheDescriptor()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, size);
        QCOMPARE(UdevHidManager::MaxInputReportSize(descriptor), size);
    }

    void watchingWithoutALampStartsAndEndsCleanly()
    {
        int attached = 0;
        {
            UdevHidManager manager;
            manager.watch(0x27BB, 0x3BCB, [&](HidManager::Device) { ++attached; }, [](HidManager::Device) {});
            manager.watch(0x04D8, 0xF848, [&](HidManager::Device) { ++attached; }, [](HidManager::Device) {});
            QTest::qWait(200); // the watches are set up on this, the main, thread
            QCOMPARE(manager.maxInputReportSize(12345), 0);
            QVERIFY(!manager.writeOutputReport(12345, QByteArray(65, '\0')));
        }
        QCOMPARE(attached, 0);
    }
};

QTEST_GUILESS_MAIN(TestUdevHidManager)
#include "test_UdevHidManager.moc"

// Instance settings when no D-Bus session answers at all (CTest points the session bus
// address at a socket that does not exist).

#include "core/IntegrationSettings.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

class TestCredentialStoreUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void saveKeepsOtherKeysAndNoSecret()
    {
        QTemporaryDir dir;
        const auto services = Services::make(dir.filePath("preferences.json"), InstallationConfig{});
        IntegrationSettings settings(*services);
        SystemLog::Capture log;
        QElapsedTimer clock;
        clock.start();
        const IntegrationSettings::WriteStatus stored = settings.Write("g1", {{"QelIntegrationUsername", "ann"},
                                                  {"QelIntegrationPassword", "pw-unavailable-1"},
                                                  {"QelIntegrationEnabled", true}});
        const auto back = settings.Read("g1");
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(stored, IntegrationSettings::WriteStatus::SecretNotSaved);
        QCOMPARE(back, std::optional<QVariantMap>(QVariantMap{{"QelIntegrationUsername", "ann"},
                                                              {"QelIntegrationEnabled", true}}));
        QFile file(services->preferences->filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("pw-unavailable-1"));
        // One line for the failed save, one for the read; neither carries the secret.
        QCOMPARE(log.count("credential store was unavailable"), 2);
        QCOMPARE(log.lines().size(), 2);
        QCOMPARE(log.count("pw-unavailable-1"), 0);
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestCredentialStoreUnavailable)
#include "test_CredentialStoreUnavailable.moc"

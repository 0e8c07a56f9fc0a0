#include "core/IntegrationSettings.h"
#include "core/QelIntegration.h"
#include "platform/SystemLog.h"
#include "tests/support/TestServices.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Qel;

namespace {
class EnabledProbe : public QelIntegration
{
    QEL_INTEGRATION_TYPE(EnabledProbe)
};
} // namespace

class TestIntegrationSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    std::shared_ptr<MemoryCredentialStore> m_secrets;
    std::shared_ptr<Services> m_services;
    std::unique_ptr<IntegrationSettings> m_settings;

    QByteArray fileBytes() const
    {
        QFile f(m_services->preferences->filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        m_secrets = m_profile->secrets;
        m_services = m_profile->services;
        m_settings = std::make_unique<IntegrationSettings>(*m_services);
    }
    void cleanup()
    {
        m_settings.reset();
        m_profile.reset();
    }

    void secretsLiveOnlyInTheCredentialStore()
    {
        const QVariantMap settings{{"QelIntegrationName", "CRM"},
                                   {"QelIntegrationUsername", "ann"},
                                   {"QelIntegrationPassword", "pw-7f3a"},
                                   {"QelIntegrationSecurityToken", "tok-91"},
                                   {"QelIntegrationToken", "xt-1"},
                                   {"QelIntegrationSecret", "xs-2"},
                                   {"QelIntegrationEnabled", true}};
        QVERIFY(m_settings->Write("g1", settings));
        const QByteArray bytes = fileBytes();
        QVERIFY(bytes.contains("ann"));
        for (const char *secret : {"pw-7f3a", "tok-91", "xt-1", "xs-2", "QelIntegrationPassword"})
            QVERIFY2(!bytes.contains(secret), secret);
        QCOMPARE(m_secrets->size(), 4);
        QCOMPARE(m_settings->Read("g1"), std::optional<QVariantMap>(settings));
    }

    void emptySecretIsKeptAsEmpty()
    {
        QVERIFY(m_settings->Write("g1", {{"QelIntegrationPassword", ""}}));
        const auto back = m_settings->Read("g1");
        QVERIFY(back->contains("QelIntegrationPassword"));
        QCOMPARE(back->value("QelIntegrationPassword").toString(), QString(""));
    }

    void aSecretLeftOutOfASaveIsRemoved()
    {
        m_settings->Write("g1", {{"QelIntegrationPassword", "old"}, {"QelIntegrationToken", "t"}});
        m_settings->Write("g1", {{"QelIntegrationToken", "t"}});
        QCOMPARE(m_settings->Read("g1"), std::optional<QVariantMap>(QVariantMap{{"QelIntegrationToken", "t"}}));
        QCOMPARE(m_secrets->size(), 1);
    }

    void legacyClearSecretIsReadThenMoved()
    {
        m_services->preferences->setValue(
            "old", QVariantMap{{"QelIntegrationUsername", "bob"}, {"QelIntegrationPassword", "clear-pw"}});
        const auto legacy = m_settings->Read("old");
        QCOMPARE(legacy->value("QelIntegrationPassword").toString(), QString("clear-pw"));
        QVERIFY(fileBytes().contains("clear-pw"));

        QVERIFY(m_settings->Write("old", *legacy));
        QVERIFY(!fileBytes().contains("clear-pw"));
        QCOMPARE(m_secrets->read("old", "QelIntegrationPassword").value, QString("clear-pw"));
        QCOMPARE(m_settings->Read("old")->value("QelIntegrationPassword").toString(), QString("clear-pw"));
    }

    void unavailableStoreKeepsTheOtherKeysAndNoSecret()
    {
        m_secrets->setAvailable(false);
        SystemLog::Capture log;
        QVERIFY(!m_settings->Write("g1", {{"QelIntegrationUsername", "ann"},
                                          {"QelIntegrationPassword", "pw-x"},
                                          {"QelIntegrationEnabled", true}}));
        QVERIFY(!fileBytes().contains("pw-x"));
        const auto back = m_settings->Read("g1");
        QCOMPARE(back, std::optional<QVariantMap>(QVariantMap{{"QelIntegrationUsername", "ann"},
                                                              {"QelIntegrationEnabled", true}}));
    }

    void removeTakesDictionaryAndSecrets()
    {
        m_settings->Write("g1", {{"QelIntegrationEnabled", true}, {"QelIntegrationPassword", "p"},
                                 {"QelIntegrationSecret", "s"}});
        m_settings->Write("g2", {{"QelIntegrationPassword", "other"}});
        m_settings->Remove("g1");
        QVERIFY(!m_settings->Read("g1").has_value());
        QVERIFY(!m_services->preferences->contains("g1"));
        QCOMPARE(m_secrets->read("g1", "QelIntegrationPassword").status, CredentialLookup::Absent);
        QCOMPARE(m_secrets->read("g1", "QelIntegrationSecret").status, CredentialLookup::Absent);
        QCOMPARE(m_settings->Read("g2")->value("QelIntegrationPassword").toString(), QString("other"));
        EnabledProbe probe;
        QVERIFY(!probe.IntegrationEnabled({{"QelIntegrationID", "g1"}}));
    }

    void integrationsReadThroughTheSettings()
    {
        m_settings->Write("g1", {{"QelIntegrationEnabled", true}, {"QelIntegrationPassword", "p"}});
        EnabledProbe probe;
        QVERIFY(probe.IntegrationEnabled({{"QelIntegrationID", "g1"}}));
        m_settings->Write("g1", {{"QelIntegrationEnabled", false}});
        QVERIFY(!probe.IntegrationEnabled({{"QelIntegrationID", "g1"}}));
    }

    void readersSeeAWholeOldOrNewDictionary()
    {
        const auto version = [](int n) {
            return QVariantMap{{"QelIntegrationName", QString("name-%1").arg(n)},
                               {"QelIntegrationUsername", QString("user-%1").arg(n)},
                               {"QelIntegrationPassword", QString("pw-%1").arg(n)}};
        };
        m_settings->Write("g1", version(0));
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        auto reader = [&] {
            while (!stop) {
                const auto s = m_settings->Read("g1");
                if (!s) {
                    ++torn;
                    continue;
                }
                const QString n = s->value("QelIntegrationName").toString().mid(5);
                if (s->value("QelIntegrationUsername").toString() != "user-" + n
                    || s->value("QelIntegrationPassword").toString() != "pw-" + n)
                    ++torn;
                ++reads;
            }
        };
        std::thread r1(reader), r2(reader), r3(reader);
        for (int n = 1; n <= 150; ++n)
            m_settings->Write("g1", version(n));
        stop = true;
        r1.join();
        r2.join();
        r3.join();
        QVERIFY(reads > 0);
        QCOMPARE(torn.load(), 0);
        QCOMPARE(m_settings->Read("g1"), std::optional<QVariantMap>(version(150)));
    }
};

QTEST_GUILESS_MAIN(TestIntegrationSettings)
#include "test_IntegrationSettings.moc"

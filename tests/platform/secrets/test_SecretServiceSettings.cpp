// Instance settings against the real Secret Service of the test session (scripts/test
// starts a private D-Bus session with an unlocked GNOME Keyring).

#include "core/IntegrationSettings.h"
#include "platform/secrets/SecretServiceCredentialStore.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace Qel;

namespace {
// What a direct look-up in the Secret Service finds for one of our items.
QString secretTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForFinished(10000))
        return QStringLiteral("<secret-tool did not finish>");
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}
} // namespace

class TestSecretServiceSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<Services> m_services;
    QString m_guid;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the D-Bus session with a keyring that scripts/test starts");
        m_services = Services::make(m_dir.filePath("preferences.json"), InstallationConfig{});
        m_guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void saveReadDelete()
    {
        IntegrationSettings settings(*m_services);
        SystemLog::Capture log;
        const QVariantMap saved{{"QelIntegrationName", "CRM at work"},
                                {"QelIntegrationUsername", "ann"},
                                {"QelIntegrationPassword", QString::fromUtf8("p\xc3\xa4ss-4711")},
                                {"QelIntegrationSecurityToken", "sec-token-0815"},
                                {"QelIntegrationEnabled", true}};
        QCOMPARE(settings.Write(m_guid, saved), IntegrationSettings::WriteStatus::Saved);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));

        QFile file(m_services->preferences->filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.contains("CRM at work"));
        // The whole secret: its digits alone may stand in the instance's random GUID.
        QVERIFY(!bytes.contains("p\xc3\xa4ss-4711"));
        QVERIFY(!bytes.contains("sec-token-0815"));

        // A fresh reader (as after a restart) gets everything back.
        IntegrationSettings fresh(m_services->preferences, std::make_shared<SecretServiceCredentialStore>());
        QCOMPARE(fresh.Read(m_guid), std::optional<QVariantMap>(saved));

        // The item's label names the instance and the key, never the value.
        const QString listing = secretTool({"search", "--all", "guid", m_guid, "key", "QelIntegrationPassword"});
        QVERIFY2(listing.contains(m_guid), qPrintable(listing));
        QVERIFY(listing.contains("QelIntegrationPassword"));
        QString label;
        for (const QString &line : listing.split('\n')) {
            if (line.startsWith("label = "))
                label = line.mid(8);
        }
        QCOMPARE(label, "QelIntegration QelIntegrationPassword of instance " + m_guid);
        QCOMPARE(secretTool({"lookup", "guid", m_guid, "key", "QelIntegrationPassword"}),
                 QString::fromUtf8("p\xc3\xa4ss-4711"));

        settings.Remove(m_guid);
        QVERIFY(!settings.Read(m_guid).has_value());
        QCOMPARE(secretTool({"lookup", "guid", m_guid, "key", "QelIntegrationPassword"}), QString());
        QCOMPARE(secretTool({"lookup", "guid", m_guid, "key", "QelIntegrationSecurityToken"}), QString());
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceSettings)
#include "test_SecretServiceSettings.moc"

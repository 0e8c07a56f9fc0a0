#include "integrations/BuiltInIntegrations.h"

#include "tests/support/TestServices.h"

#include <QTest>

#include <thread>

using namespace Qel;

class TestBuiltInIntegrations : public QObject
{
    Q_OBJECT

private:
    QelTest::TestServices m_profile;

private slots:
    void registryInTheFixedOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("beta");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("normal mode") << QStringList{"softphone"} << false
                                     << QStringList{"OS X Contacts", "Salesforce", "Busylight", "SugarCRM", "Xing"};
        QTest::newRow("beta mode, any case") << QStringList{"softphone", "-Beta"} << true
                                             << QStringList{"OS X Contacts", "Salesforce", "Busylight", "Lync", "SugarCRM", "Xing"};
    }
    void registryInTheFixedOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, beta);
        QFETCH(QStringList, names);
        const QelIntegrationsHandler handler(arguments, BuiltInIntegrations, LibraryIntegration);
        QCOMPARE(handler.IsBetaMode(), beta);
        QCOMPARE(handler.GetIntegrationNames(), names);
    }

    void libraryTypesByName()
    {
        for (const auto &integration : AllLibraryIntegrations()) {
            const QString name = integration->TypeIntegrationName();
            const auto made = LibraryIntegration(name);
            QVERIFY2(made, qPrintable(name));
            QCOMPARE(made->TypeIntegrationName(), name);
            QVERIFY(made != integration); // a new object each time
        }
        // Names in any case, as the installation configuration may write them.
        QCOMPARE(LibraryIntegration("sugarcrm")->TypeIntegrationName(), QString("SugarCRM"));
        QVERIFY(!LibraryIntegration("NoSuchType"));
    }

    void sharedHandlerIsOneObject()
    {
        QelIntegrationsHandler *first = nullptr;
        std::thread t([&] { first = QelIntegrationsHandler::SharedIntegrationsHandler(); });
        QelIntegrationsHandler *second = QelIntegrationsHandler::SharedIntegrationsHandler();
        t.join();
        QVERIFY(first != nullptr);
        QCOMPARE(first, second);
        QCOMPARE(second->DispatchQueue().label(), QString("com.Qel.integrationsqueue"));
    }
};

QTEST_GUILESS_MAIN(TestBuiltInIntegrations)
#include "test_BuiltInIntegrations.moc"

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
        QTest::addColumn<QStringList>("names");
        QTest::newRow("normal mode") << QStringList{"softphone"} << QStringList{"OS X Contacts", "SugarCRM"};
        QTest::newRow("beta mode, any case") << QStringList{"softphone", "-Beta"} << QStringList{"OS X Contacts", "SugarCRM"};
    }
    void registryInTheFixedOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, names);
        const QelIntegrationsHandler handler(arguments, BuiltInIntegrations);
        QCOMPARE(handler.GetIntegrationNames(), names);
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

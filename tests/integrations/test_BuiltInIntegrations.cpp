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

    // Each type's module declares the type's own answers: what the handler and hosts
    // read without loading anything is what the type says once made.
    void libraryTypesByNameAndTheirMetadata()
    {
        const QelIntegrationsHandler::TypeList types = AllLibraryIntegrations();
        QStringList names;
        for (const auto &type : types)
            names.append(type.name);
        QCOMPARE(names, (QStringList{"OS X Contacts", "Salesforce", "Busylight", "Lync", "SugarCRM", "Xing", "SysAid", "ODBC"}));
        for (const auto &type : types) {
            const auto again = LibraryIntegration(type.name.toLower()); // any case, as configurations write it
            QVERIFY2(again && again->name == type.name, qPrintable(type.name));
            QVERIFY(type.make);
            const auto made = type.make();
            QVERIFY2(made, qPrintable(type.name));
            QCOMPARE(made->TypeIntegrationName(), type.name);
            QCOMPARE(made->TypeIntegrationVersion(), type.version);
            QCOMPARE(made->TypeIsBeta(), type.beta);
            QCOMPARE(made->TypeMultipleInstances(), type.multipleInstances);
            QCOMPARE(made->TypeAddressbookIntegration(), type.addressBook);
            QVERIFY2(!made->TypeIntegrationImage().isEmpty(), qPrintable(type.name));
        }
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

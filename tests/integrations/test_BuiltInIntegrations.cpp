/*
 * Checks the registry of integration types from three sides: which names a handler offers for
 * given process arguments, whether each library type's record agrees with the object its make()
 * returns, and whether the shared handler is one object. The first two tests work on lists and
 * handlers they make themselves, while the last one works on the process-wide handler. The profile
 * is a member of the test object, so it is in place before the first slot runs and stays until the
 * last has ended.
 */
#include "integrations/BuiltInIntegrations.h"

#include "tests/support/TestServices.h"

#include <QImage>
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
        // Beta mode puts Lync in its place between Busylight and SugarCRM, not at the end. The
        // lists are compared whole, so a changed order fails as surely as a lost name.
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

    // Each type's module carries the type's record: what the handler and hosts read
    // without loading anything is, field by field and key by key, what the type says
    // once made.
    void libraryTypesByNameAndTheirMetadata()
    {
        const QelIntegrationsHandler::TypeList types = AllLibraryIntegrations();
        QStringList names;
        for (const auto &type : types)
            names.append(type.record.name);
        // The library holds more than a handler offers: SysAid and ODBC stand here but in neither
        // list above, eight names against six in beta mode.
        QCOMPARE(names, (QStringList{"OS X Contacts", "Salesforce", "Busylight", "Lync", "SugarCRM", "Xing", "SysAid", "ODBC"}));
        for (const auto &type : types) {
            const auto again = LibraryIntegration(type.record.name.toLower()); // any case, as configurations write it
            QVERIFY2(again && again->record.name == type.record.name, qPrintable(type.record.name));
            QVERIFY(type.make);
            const auto made = type.make();
            QVERIFY2(made, qPrintable(type.record.name));
            QCOMPARE(made->TypeRecord().ToMetadata(), type.record.ToMetadata());
            QCOMPARE(made->TypeIntegrationName(), type.record.name);
            QCOMPARE(made->TypeIntegrationVersion(), type.record.version);
            QCOMPARE(made->TypeIsBeta(), type.record.beta);
            QCOMPARE(made->TypeMultipleInstances(), type.record.multipleInstances);
            QCOMPARE(made->TypeAddressbookIntegration(), type.record.addressBook);
            QCOMPARE(made->TypeIntegrationIsAddressBook(), type.record.isAddressBook);
            // The logo travels in the type's own module.
            QCOMPARE(QImage::fromData(made->TypeIntegrationImage()).size(), QSize(128, 128));
        }
        QVERIFY(!LibraryIntegration("NoSuchType"));
    }

    void sharedHandlerIsOneObject()
    {
        QelIntegrationsHandler *first = nullptr;
        // Both threads may be the first to ask, so this covers creation under a race. The join
        // must come before first is read, because the thread writes it without a lock.
        std::thread t([&] { first = QelIntegrationsHandler::SharedIntegrationsHandler(); });
        QelIntegrationsHandler *second = QelIntegrationsHandler::SharedIntegrationsHandler();
        t.join();
        QVERIFY(first != nullptr);
        QCOMPARE(first, second);
        QCOMPARE(second->DispatchQueue().label(), QString("com.Qel.integrationsqueue"));
    }
};

// No test here makes a widget, and QImage decodes the logos without a GUI application.
QTEST_GUILESS_MAIN(TestBuiltInIntegrations)
#include "test_BuiltInIntegrations.moc"

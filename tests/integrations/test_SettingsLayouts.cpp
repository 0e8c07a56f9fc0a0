// Every settings view against its layout: a control a view needs and its layout lacks
// is caught here, not at the user's click.

#include "core/views/QelIntegrationViewController.h"
#include "integrations/BuiltInIntegrations.h"

#include "tests/support/TestServices.h"

#include <QDir>
#include <QSet>
#include <QTest>

using namespace Qel;

// The two tests depend on their order. Qt Test runs slots as declared, so the row test has noted
// the layout of each view it passed before the second test compares those names with the files on
// disk. Run alone by name, the second test finds the set empty and fails.
class TestSettingsLayouts : public QObject
{
    Q_OBJECT

private:
    QelTest::TestServices m_profile;
    // Base names of the layouts whose views passed, kept across rows because one test object
    // serves them all.
    QSet<QString> m_checked;

    // Every type of the library, built in or not.
    static QelIntegrationsHandler::IntegrationList types()
    {
        QelIntegrationsHandler::IntegrationList objects;
        for (const auto &type : AllLibraryIntegrations())
            objects.append(type.make());
        return objects;
    }

private slots:
    void everyViewHasItsControls_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("initial");
        for (const auto &integration : types()) {
            const QString name = integration->TypeIntegrationName();
            // A view is asked for its controls in both states, since it is made with a different
            // flag for a new instance and for a stored one.
            QTest::newRow(qPrintable(name + ", new instance")) << name << true;
            QTest::newRow(qPrintable(name + ", existing instance")) << name << false;
        }
    }
    void everyViewHasItsControls()
    {
        QFETCH(QString, type);
        QFETCH(bool, initial);
        for (const auto &integration : types()) {
            if (integration->TypeIntegrationName() != type)
                continue;
            const std::unique_ptr<QelIntegrationViewController> view = integration->GetSettingsView("g-layouts", initial);
            QVERIFY2(view, qPrintable(type + " has no settings view"));
            QCOMPARE(view->MissingControls(), QStringList());
            m_checked.insert(view->nibName());
            // Leaving here keeps the QFAIL below for a row whose name no type bears.
            return;
        }
        QFAIL("type not found");
    }

    void everyLayoutBelongsToACheckedView()
    {
        const QStringList layouts =
            QDir(QelIntegrationViewController::LibraryBundle()).entryList({"*.ui"}, QDir::Files, QDir::Name);
        // Without this check an empty or wrong directory would let the loop pass having compared
        // nothing.
        QVERIFY(!layouts.isEmpty());
        for (const QString &file : layouts)
            QVERIFY2(m_checked.contains(QFileInfo(file).completeBaseName()),
                     qPrintable(file + " has no view in the table"));
    }
};

QTEST_MAIN(TestSettingsLayouts)
#include "test_SettingsLayouts.moc"

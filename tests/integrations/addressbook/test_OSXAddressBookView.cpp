/*
 * Checks the settings view of the contacts integration against the preferences it reads and
 * writes. Before each test, init() builds a new profile and sets English; open() then makes a view
 * for the one fixed guid. The tests fill in the view, press its buttons and read the result back
 * through stored(), so the saved map counts and not just the state of the widgets. One test goes
 * further and asks the integration itself whether a saved change has reached its search.
 */
#include "integrations/addressbook/OSXAddressBookIntegration.h"
#include "integrations/addressbook/OSXAddressBookViewViewController.h"

#include "core/Translations.h"
#include "AddressBookProfile.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

class TestOSXAddressBookView : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::AddressBookProfile> m_profile;
    std::shared_ptr<Services> m_services;
    const QString m_guid = QStringLiteral("guid-contacts");

    QVariantMap stored() const { return m_services->preferences->value(m_guid).toMap(); }
    // Builds a view ready for use: view() has to run first, as the tests go straight to the
    // widgets. initialLoad is true for an instance being created and false for one being reopened.
    // The result is null when GetSettingsView gives another type.
    std::unique_ptr<OSXAddressBookViewViewController> open(bool initialLoad = false) const
    {
        OSXAddressBookIntegration integration;
        std::unique_ptr<QelIntegrationViewController> view = integration.GetSettingsView(m_guid, initialLoad);
        auto *typed = dynamic_cast<OSXAddressBookViewViewController *>(view.get());
        if (!typed)
            return nullptr;
        // Released only after the cast has worked: on the null return above, view still owns the
        // object and frees it.
        view.release();
        typed->view();
        return std::unique_ptr<OSXAddressBookViewViewController>(typed);
    }

private slots:
    void init()
    {
        Translations::SetLanguage(QStringLiteral("en"));
        m_profile = std::make_unique<QelTest::AddressBookProfile>();
        m_services = m_profile->services;
    }
    void cleanup()
    {
        // This share goes first, so that it does not keep the services alive past the profile.
        m_services.reset();
        m_profile.reset();
    }

    void newInstanceShowsItsLabelsAndDefaults()
    {
        const auto view = open(true);
        QVERIFY(view);
        QCOMPARE(view->MissingControls(), QStringList());
        QCOMPARE(view->FormTitle()->text(), QString("OS X Contacts"));
        QCOMPARE(view->NameLbl()->text(), QString("Name"));
        QCOMPARE(view->IntegrationNameBox()->text(), QString("OS X Contacts Integration"));
        QCOMPARE(view->EnableButton()->text(), QString("Enable"));
        // A new instance already counts as enabled although its button still reads Enable; saving
        // without a click stores true.
        QVERIFY(view->Enabled);
        QVERIFY(!m_services->preferences->contains(m_guid)); // nothing written before Save
    }

    void nameIsAlwaysStoredAsTheTypeName()
    {
        {
            // The inner block destroys the first view, so the reopened one can take its text only
            // from the preferences.
            const auto view = open(true);
            view->IntegrationNameBox()->setText("My own contacts");
            QVERIFY(view->SaveButtonClick());
        }
        QCOMPARE(stored(), (QVariantMap{{"QelIntegrationName", "OS X Contacts"}, {"QelIntegrationEnabled", true}}));
        const auto reopened = open();
        QCOMPARE(reopened->IntegrationNameBox()->text(), QString("OS X Contacts"));
        QCOMPARE(reopened->EnableButton()->text(), QString("Disable"));
    }

    void germanLabelsStillStoreTheTypeName()
    {
        Translations::SetLanguage(QStringLiteral("de"));
        const auto view = open(true);
        QCOMPARE(view->FormTitle()->text(), QString("OS X Kontakte"));
        QCOMPARE(view->IntegrationNameBox()->text(), QString("OS X Kontakte Integration"));
        QCOMPARE(view->EnableButton()->text(), QString("Aktivieren"));
        QVERIFY(view->SaveButtonClick());
        QCOMPARE(stored().value("QelIntegrationName"), QVariant("OS X Contacts"));
    }

    void savingKeepsOtherKeys()
    {
        // HostNote stands for a key the view does not manage. Saving has to merge into the stored
        // map, not replace it.
        m_services->preferences->setValue(
            m_guid, QVariantMap{{"QelIntegrationEnabled", true}, {"QelIntegrationName", "Old"}, {"HostNote", 7}});
        const auto view = open();
        QCOMPARE(view->IntegrationNameBox()->text(), QString("Old"));
        QVERIFY(view->SaveButtonClick());
        QCOMPARE(stored(), (QVariantMap{{"QelIntegrationEnabled", true}, {"QelIntegrationName", "OS X Contacts"},
                                         {"HostNote", 7}}));
    }

    void disablingAndSavingStopsTheSearch()
    {
        QVERIFY(m_profile->write("ann.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nEND:VCARD\r\n"));
        m_profile->enable(m_guid);
        const QVariantMap entry{{"QelIntegrationName", "OS X Contacts"}, {"QelIntegrationID", m_guid}};
        OSXAddressBookIntegration integration;
        QCOMPARE(integration.GetContactsBySearchTerm("lee", entry, m_guid)->size(), 1);

        const auto view = open();
        QVERIFY(view->IntegrationNameBox()->isEnabled());
        QTest::mouseClick(view->EnableButton(), Qt::LeftButton);
        QCOMPARE(view->EnableButton()->text(), QString("Enable"));
        QVERIFY(!view->IntegrationNameBox()->isEnabled());
        QVERIFY(view->SaveButtonClick());
        QCOMPARE(stored().value("QelIntegrationEnabled"), QVariant(false));
        // No value at all, which differs from an empty list of hits. The integration was made
        // before the save, so it must take the new setting into account on this call.
        QVERIFY(!integration.GetContactsBySearchTerm("lee", entry, m_guid).has_value());
    }

    void cancelChangesNothingDeleteRemovesTheSettings()
    {
        const QVariantMap settings{{"QelIntegrationEnabled", true}, {"QelIntegrationName", "OS X Contacts"}};
        m_services->preferences->setValue(m_guid, settings);
        const auto view = open();
        view->IntegrationNameBox()->setText("changed");
        QVERIFY(view->CancelButtonClick());
        QCOMPARE(stored(), settings);
        QVERIFY(view->DeleteButtonClick());
        QVERIFY(!m_services->preferences->contains(m_guid));
    }
};

QTEST_MAIN(TestOSXAddressBookView)
#include "test_OSXAddressBookView.moc"

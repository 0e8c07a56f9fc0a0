/*
 * Drives the settings window of one instance as a user would: it finds widgets by object name,
 * clicks them, and reads back what was stored. Before each test a fresh set of services is filled
 * with two instances, g1 and g2, of which only g1 is given settings. The window is opened on g1
 * over a small view with two fields, and the tests compare the dialog's result with the settings
 * read anew. The settings are reached through the current services, so these must exist before a
 * window is opened and outlive it.
 */
#include "host/Profile.h"
#include "host/window/SettingsWindow.h"

#include "core/IntegrationSettings.h"
#include "core/views/QelIntegrationViewController.h"
#include "core/SettingsKeys.h"
#include "core/Translations.h"
#include "tests/support/TestServices.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qel;

namespace {

// A minimal view with one plain and one secret setting. Each key is paired with the object name of
// its input box, so UsernameBox and PasswordBox must match the names in the layout and those the
// tests search for.
class CredentialsView : public QelIntegrationViewController
{
public:
    explicit CredentialsView(const QString &guid)
        : QelIntegrationViewController({.name = "SugarCRM",
                                        .multipleInstances = true,
                                        .layout = "TestCredentialsView",
                                        .settings = {SettingKey::Text("QelIntegrationUsername", "UsernameBox"),
                                                     SettingKey::Secret("QelIntegrationPassword", "PasswordBox")}},
                                       guid, false, ":/QelTest/layouts")
    {
    }

protected:
    SaveStyle Style() const override { return SaveStyle::Replace; }
};

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    // The same store that m_profile holds, kept here so that a test can count what is left in it.
    std::shared_ptr<MemoryCredentialStore> m_secrets;

    // Built anew on each call, so it reads the stored state and not a window's unsaved input. It
    // dereferences the current services and is therefore usable only between init and cleanup.
    IntegrationSettings settings() const { return IntegrationSettings(*Services::current()); }

    // show returns at once, unlike exec, so the test goes on and can click in the open window.
    std::unique_ptr<Host::SettingsWindow> open()
    {
        auto window = std::make_unique<Host::SettingsWindow>(std::make_unique<CredentialsView>("g1"), "g1", "CRM");
        window->show();
        return window;
    }
    // Returns void because QVERIFY leaves the function with a plain return.
    static void click(QWidget *window, const char *button)
    {
        auto *b = window->findChild<QPushButton *>(button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }

private slots:
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        m_secrets = m_profile->secrets;
        // In this list QelIntegrationName holds the type, SugarCRM; in the settings written next,
        // the same key holds the instance's own name, CRM.
        m_profile->preferences().setValue(
            "QelIntegrations", QVariantList{QVariantMap{{"QelIntegrationName", "SugarCRM"}, {"QelIntegrationID", "g1"}},
                                            QVariantMap{{"QelIntegrationName", "SugarCRM"}, {"QelIntegrationID", "g2"}}});
        settings().Write("g1", {{"QelIntegrationName", "CRM"}, {"QelIntegrationUsername", "ann"},
                                {"QelIntegrationPassword", "pw"}, {"QelIntegrationEnabled", true}});
    }
    // Each test's windows are local to it and so are gone before the services are.
    void cleanup() { m_profile.reset(); }

    void saveWrites()
    {
        auto window = open();
        window->findChild<QLineEdit *>("UsernameBox")->setText("bob");
        click(window.get(), "SaveButton");
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QVERIFY(window->isHidden());
        QCOMPARE(settings().Read("g1")->value("QelIntegrationUsername").toString(), QString("bob"));
        // Only the user name was edited, so saving must carry the untouched password over.
        QCOMPARE(settings().Read("g1")->value("QelIntegrationPassword").toString(), QString("pw"));
    }

    void cancelDoesNotWrite()
    {
        auto window = open();
        window->findChild<QLineEdit *>("UsernameBox")->setText("bob");
        click(window.get(), "CancelButton");
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QCOMPARE(settings().Read("g1")->value("QelIntegrationUsername").toString(), QString("ann"));
    }

    void deleteAsksFirst()
    {
        auto window = open();
        QString asked;
        // Takes the place of the question to the user, so no modal box stops the test; it records
        // the text and answers no.
        window->setConfirm([&](QWidget *, const QString &question) {
            asked = question;
            return false;
        });
        click(window.get(), "DeleteButton");
        QCOMPARE(asked, QString("Delete the settings of this instance?"));
        QVERIFY(window->isVisible());
        QVERIFY(settings().Read("g1").has_value()); // declined: nothing removed
    }

    void showsWhetherTheInstanceIsOnAndTranslates()
    {
        auto window = open();
        auto *state = window->findChild<QLabel *>("StateLbl");
        QCOMPARE(state->text(), QString("Enabled"));
        // The label follows the click at once, without a save.
        click(window.get(), "EnableButton");
        QCOMPARE(state->text(), QString("Disabled"));
        // The language is global. It is set only while the second window is built and put back
        // before the checks, so a failing check cannot leave German on for later tests, and the
        // texts must be fixed at construction.
        Translations::SetLanguage("de");
        Host::SettingsWindow german(std::make_unique<CredentialsView>("g1"), "g1", "CRM");
        Translations::SetLanguage(QString());
        QCOMPARE(german.findChild<QPushButton *>("SaveButton")->text(), QString("Speichern"));
        QCOMPARE(german.findChild<QPushButton *>("DeleteButton")->text(), QString::fromUtf8("L\xc3\xb6schen"));
        // The first window was switched off but not saved, so a new window on g1 still shows the
        // instance as enabled.
        QCOMPARE(german.findChild<QLabel *>("StateLbl")->text(), QString("Aktiviert"));
    }

    void deleteRemovesSettingsSecretsAndEntry()
    {
        auto window = open();
        window->setConfirm([](QWidget *, const QString &) { return true; });
        click(window.get(), "DeleteButton");
        // Deleting has a result of its own, so a caller can tell it from saving and cancelling.
        QCOMPARE(window->result(), int(Host::SettingsWindow::Deleted));
        QVERIFY(!settings().Read("g1").has_value());
        // g1 held the only password, so the store has to be empty once its secret is gone.
        QCOMPARE(m_secrets->size(), 0);
        QVERIFY(!Host::FindInstanceEntry("g1").has_value());
        QVERIFY(Host::FindInstanceEntry("g2").has_value()); // the other instance stays
    }
};

// Widgets need a full application object, so the guiless main will not do here.
QTEST_MAIN(TestSettingsWindow)
#include "test_SettingsWindow.moc"

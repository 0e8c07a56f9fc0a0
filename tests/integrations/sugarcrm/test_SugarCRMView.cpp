/*
 * Drives the SugarCRM settings form through its controller and checks what the widgets show
 * against what the settings store holds. Widgets are looked up by control name, so the tests
 * depend on those names and not on the layout. One test opens a blank form in two languages; the
 * other takes a stored integration through load, toggle, save and delete. Both rely on init()
 * having created the services and set the language.
 */
#include "core/IntegrationSettings.h"
#include "core/Translations.h"
#include "integrations/sugarcrm/SugarCRMIntegration.h"
#include "integrations/sugarcrm/SugarCRMView.h"
#include "platform/SystemLog.h"
#include "tests/support/TestServices.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Qel;

class TestSugarCRMView : public QObject
{
    Q_OBJECT

    std::unique_ptr<QelTest::TestServices> m_profile;

    // Dereferences m_profile, so it may be called only between init() and cleanup().
    IntegrationSettings settings() const { return IntegrationSettings(*m_profile->services); }
    static QString text(QelIntegrationViewController &view, const char *name)
    {
        if (auto *edit = view.control<QLineEdit>(name))
            return edit->text();
        if (auto *label = view.control<QLabel>(name))
            return label->text();
        // A missing control yields a readable marker, such as "<missing URLLbl>", so the failed
        // comparison names it and no null pointer is dereferenced.
        return QStringLiteral("<missing %1>").arg(name);
    }
    std::unique_ptr<QelIntegrationViewController> viewFor(const QString &guid, bool initial)
    {
        // The integration object is a temporary that dies with this statement, so the returned
        // controller must work without it.
        return SugarCRMIntegration().GetSettingsView(guid, initial);
    }

private slots:
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        // The German row leaves "de" set, while loadSaveAndDelete() expects the English caption
        // "Disable", so the language is reset before every test and row.
        Translations::SetLanguage("en");
    }
    void cleanup() { m_profile.reset(); }

    void newInstance_data()
    {
        QTest::addColumn<QString>("language");
        // Captions are compared by position, so this order must match the list built in
        // newInstance().
        QTest::addColumn<QStringList>("captions"); // title, default name, name, user, password, URL, button
        QTest::newRow("English") << "en"
                                 << QStringList{"SugarCRM", "SugarCRM Integration", "Name", "Username", "Password",
                                                "URL", "Enable"};
        QTest::newRow("German") << "de"
                                << QStringList{"SugarCRM", "SugarCRM Integration", "Name", "Benutzername", "Passwort",
                                               "URL", "Aktivieren"};
    }
    void newInstance()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, captions);
        Translations::SetLanguage(language);
        // Capturing starts before the view is created, so anything logged while the form is built
        // makes the test fail.
        SystemLog::Capture log;
        const auto view = viewFor("new-guid", true);
        QVERIFY(view->view());
        QCOMPARE(view->MissingControls(), QStringList());
        QVERIFY(log.lines().isEmpty()); // the library's own layout loaded whole
        const QStringList shown{text(*view, "FormTitle"), text(*view, "IntegrationNameBox"), text(*view, "NameLbl"),
                                text(*view, "UsernameLbl"), text(*view, "PasswordLbl"), text(*view, "URLLbl"),
                                view->EnableButton()->text()};
        QCOMPARE(shown, captions);
        for (const char *field : {"UsernameBox", "PasswordBox", "URLBox"})
            QCOMPARE(text(*view, field), QString(""));
        QCOMPARE(view->control<QLineEdit>("PasswordBox")->echoMode(), QLineEdit::Password);
    }

    void loadSaveAndDelete()
    {
        // "SomethingElse" has no field on the form; it is stored to show that saving drops keys
        // the form does not write.
        settings().Write("g1", {{"QelIntegrationName", "Sugar at work"},
                                {"QelIntegrationUsername", "ann"},
                                {"QelIntegrationPassword", "pw-in-the-keyring"},
                                {"QelIntegrationURL", "https://crm.example.com/"},
                                {"QelIntegrationEnabled", true},
                                {"SomethingElse", 1}});
        auto view = viewFor("g1", false);
        view->view();
        QCOMPARE(text(*view, "IntegrationNameBox"), QString("Sugar at work"));
        QCOMPARE(text(*view, "UsernameBox"), QString("ann"));
        QCOMPARE(text(*view, "PasswordBox"), QString("pw-in-the-keyring"));
        QCOMPARE(text(*view, "URLBox"), QString("https://crm.example.com/"));
        QCOMPARE(view->EnableButton()->text(), QString("Disable"));

        // The toggle switches the four fields together.
        QTest::mouseClick(view->EnableButton(), Qt::LeftButton);
        for (const char *field : {"IntegrationNameBox", "UsernameBox", "PasswordBox", "URLBox"})
            QVERIFY2(!view->control<QLineEdit>(field)->isEnabled(), field);

        // Saved as typed, replacing the whole dictionary.
        view->control<QLineEdit>("UsernameBox")->setText(" bob ");
        // An empty password is stored as an empty string under its key; the key is not removed.
        // The fields are disabled by now, which blocks typing but not changes made from code.
        view->control<QLineEdit>("PasswordBox")->clear();
        QVERIFY(view->SaveButtonClick());
        const QVariantMap stored = *settings().Read("g1");
        QCOMPARE(stored, (QVariantMap{{"QelIntegrationName", "Sugar at work"},
                                      {"QelIntegrationUsername", " bob "},
                                      {"QelIntegrationPassword", ""},
                                      {"QelIntegrationURL", "https://crm.example.com/"},
                                      {"QelIntegrationEnabled", false}}));
        // Read() returned the password key above, yet the plain preferences must not contain it.
        QVERIFY(!m_profile->preferences().value("g1").toMap().contains("QelIntegrationPassword"));

        QVERIFY(view->DeleteButtonClick());
        QVERIFY(!settings().Read("g1"));
    }
};

QTEST_MAIN(TestSugarCRMView)
#include "test_SugarCRMView.moc"

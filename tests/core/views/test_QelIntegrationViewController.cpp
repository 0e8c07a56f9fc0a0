/*
 * Drives the integration settings form through small subclasses, against settings and secrets that
 * are made anew for each test. A view is built with a guid and an initial flag, view() fills its
 * controls from what is stored under that guid, clicks change the state held in the view, and
 * SaveButtonClick writes it back. The tests put a record in place first, work the form, then read
 * the record through IntegrationSettings, the credential store or Probe to see what reached
 * storage.
 */
#include "core/IntegrationSettings.h"
#include "core/QelIntegration.h"
#include "core/views/QelIntegrationViewController.h"
#include "core/Translations.h"
#include "platform/SystemLog.h"
#include "tests/support/TestServices.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Qel;


namespace {

const QString kLayouts = QStringLiteral(":/QelTest/layouts");

// A multi-instance view with credentials, replace style.
IntegrationTypeRecord credentialsType()
{
    // Most settings name the control that shows them. The token names none, so no text on the form
    // can carry it; saveStyles uses it to see what a save does with a stored value the user can't
    // see.
    return {.name = "SugarCRM",
            .multipleInstances = true,
            .layout = "TestCredentialsView",
            .settings = {SettingKey::Text("QelIntegrationUsername", "UsernameBox"),
                         SettingKey::Secret("QelIntegrationPassword", "PasswordBox"),
                         SettingKey::Url("QelIntegrationURL", "URLBox"),
                         SettingKey::Flag("QelIntegrationBusyInCall", "OptionBox", false),
                         SettingKey::Secret("QelIntegrationToken")}};
}

class CredentialsView : public QelIntegrationViewController
{
public:
    CredentialsView(const QString &guid, bool initial)
        : QelIntegrationViewController(credentialsType(), guid, initial, kLayouts)
    {
    }

protected:
    // With Replace the saved record is built from the form alone: a stored key that no control
    // shows is gone after Save.
    SaveStyle Style() const override { return SaveStyle::Replace; }
    QList<Caption> Captions() const override
    {
        return {{"UsernameLbl", "Username"}, {"PasswordLbl", "Password"}, {"URLLbl", "URL", false}};
    }
    // These controls go grey when the integration is disabled. OptionBox and the labels are left
    // out and stay usable; the name box follows the toggle without being listed here.
    QStringList SwitchedControls() const override { return {"UsernameBox", "PasswordBox", "URLBox"}; }
};

// A single-instance view whose stored name is fixed, merge style.
class FixedNameView : public QelIntegrationViewController
{
public:
    // The record has no settings of its own, so the form deals with just the name and the enabled
    // flag.
    FixedNameView(const QString &guid, bool initial)
        : QelIntegrationViewController({.name = "OS X Contacts", .multipleInstances = false, .layout = "TestFixedNameView"},
                                       guid, initial, kLayouts)
    {
    }

protected:
    // With Merge the name and the enabled flag are laid over the stored record, and its other keys
    // survive the save.
    SaveStyle Style() const override { return SaveStyle::Merge; }
};

// A layout that lacks the toggle and has a label where a text field belongs.
class BrokenView : public QelIntegrationViewController
{
public:
    BrokenView()
        : QelIntegrationViewController({.name = "SugarCRM",
                                        .multipleInstances = true,
                                        .layout = "TestBrokenView",
                                        .settings = {SettingKey::Text("QelIntegrationUsername", "UsernameBox")}},
                                       "g-broken", false, kLayouts)
    {
    }

protected:
    SaveStyle Style() const override { return SaveStyle::Replace; }
    // UsernameBox is named here and in the settings above, yet MissingControls is expected to list
    // it once.
    QStringList SwitchedControls() const override { return {"UsernameBox"}; }
};

// Overrides nothing, so IntegrationEnabled answers as the base class defines it. The tests use it
// to ask whether an integration counts as enabled outside the form.
class Probe : public QelIntegration
{
};

} // namespace

class TestQelIntegrationViewController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    // The same store the services use, kept here so that a test can look at secrets directly and
    // not just through IntegrationSettings.
    std::shared_ptr<MemoryCredentialStore> m_secrets;

    IntegrationSettings settings() const { return IntegrationSettings(*m_profile->services); }
    // Gives the visible text of a line edit, label or button. A control that is absent or of
    // another kind yields <missing>, so the comparison fails with a readable value; qobject_cast
    // accepts the null pointer.
    static QString text(QelIntegrationViewController &v, const char *name)
    {
        QWidget *w = v.control<QWidget>(name);
        if (auto *e = qobject_cast<QLineEdit *>(w))
            return e->text();
        if (auto *l = qobject_cast<QLabel *>(w))
            return l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            return b->text();
        return "<missing>";
    }

private slots:
    // Qt Test runs this before each test and each data row, so no record leaks from one to the
    // next. The language is set again because labelsInGerman leaves it at German.
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        m_secrets = m_profile->secrets;
        Translations::SetLanguage("en");
    }
    void cleanup() { m_profile.reset(); }

    void toggleSequence_data()
    {
        QTest::addColumn<bool>("initial");
        // An invalid QVariant means that nothing is stored under the guid, which is not the same
        // as an empty map.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("enabledAfterLoad");
        QTest::addColumn<QString>("buttonAfterLoad");
        QTest::addColumn<bool>("fieldsOnAfterLoad");
        QTest::addColumn<bool>("enabledAfterClick");
        QTest::addColumn<QString>("buttonAfterClick");

        // The one case where the caption and the state disagree: Enabled is already true while the
        // button offers Enable. The first press therefore leaves Enabled true and just turns the
        // caption to Disable.
        QTest::newRow("new instance: enabled, offers Enable until pressed")
            << true << QVariant() << true << "Enable" << true << true << "Disable";
        QTest::newRow("existing, flag true")
            << false << QVariant(QVariantMap{{"QelIntegrationEnabled", true}}) << true << "Disable" << true << false
            << "Enable";
        QTest::newRow("existing, flag false")
            << false << QVariant(QVariantMap{{"QelIntegrationEnabled", false}}) << false << "Enable" << false << true
            << "Disable";
        QTest::newRow("existing without the flag opens enabled")
            << false << QVariant(QVariantMap{{"QelIntegrationName", "Mine"}}) << true << "Disable" << true << false
            << "Enable";
        // Here the fields stay usable although Enabled is false, unlike the row with a stored
        // false flag, which greys them.
        QTest::newRow("existing without settings opens disabled")
            << false << QVariant() << false << "Enable" << true << true << "Disable";
    }
    void toggleSequence()
    {
        QFETCH(bool, initial);
        QFETCH(QVariant, stored);
        QFETCH(bool, enabledAfterLoad);
        QFETCH(QString, buttonAfterLoad);
        QFETCH(bool, fieldsOnAfterLoad);
        QFETCH(bool, enabledAfterClick);
        QFETCH(QString, buttonAfterClick);
        if (stored.isValid())
            settings().Write("g1", stored.toMap());

        // Each row runs twice, once saved untouched and once after a click, with a new view each
        // time.
        for (const bool click : {false, true}) {
            CredentialsView view("g1", initial);
            view.view();
            QCOMPARE(view.Enabled, enabledAfterLoad);
            QCOMPARE(view.EnableButton()->text(), buttonAfterLoad);
            QCOMPARE(view.control<QWidget>("UsernameBox")->isEnabled(), fieldsOnAfterLoad);
            QCOMPARE(view.IntegrationNameBox()->isEnabled(), fieldsOnAfterLoad);
            if (click) {
                QTest::mouseClick(view.EnableButton(), Qt::LeftButton);
                QCOMPARE(view.Enabled, enabledAfterClick);
                QCOMPARE(view.EnableButton()->text(), buttonAfterClick);
                QCOMPARE(view.control<QWidget>("PasswordBox")->isEnabled(), enabledAfterClick);
                QCOMPARE(view.control<QLabel>("PasswordLbl")->isEnabled(), true); // labels stay
            }
            // Nothing is written before Save.
            QCOMPARE(settings().Read("g1").has_value(), stored.isValid());
            // Without the flag the form opens enabled, but the integration itself counts as
            // disabled until a save stores the flag.
            if (!click && stored.isValid() && !stored.toMap().contains("QelIntegrationEnabled"))
                QVERIFY(!Probe().IntegrationEnabled({{"QelIntegrationID", "g1"}}));
            QVERIFY(view.SaveButtonClick());
            // Save writes the flag even if it was absent before. For the row without it, opening
            // the form and saving it untouched stores true and so turns the integration on.
            QCOMPARE(settings().Read("g1")->value("QelIntegrationEnabled"),
                     QVariant(click ? enabledAfterClick : enabledAfterLoad));
            // Puts the starting record back, or removes the one just saved, so that the second
            // pass begins where the first did.
            if (stored.isValid())
                settings().Write("g1", stored.toMap());
            else
                settings().Remove("g1");
        }
    }

    void labelsInGerman()
    {
        // Set before either view is built, so captions come out German whether they are looked up
        // in the constructor or in view().
        Translations::SetLanguage("de");
        CredentialsView view("new", true);
        view.view();
        QCOMPARE(view.Enable, QString("Aktivieren"));
        QCOMPARE(view.Disable, QString("Deaktivieren"));
        QCOMPARE(text(view, "EnableButton"), QString("Aktivieren"));
        QCOMPARE(text(view, "FormTitle"), QString("SugarCRM"));
        // With nothing stored under the guid, the name box is filled with the form's title
        // followed by Integration. The fixed-name view below does the same with its translated
        // title.
        QCOMPARE(text(view, "IntegrationNameBox"), QString("SugarCRM Integration"));
        QCOMPARE(text(view, "NameLbl"), QString("Name"));
        QCOMPARE(text(view, "UsernameLbl"), QString("Benutzername"));
        QCOMPARE(text(view, "PasswordLbl"), QString("Passwort"));
        QCOMPARE(text(view, "URLLbl"), QString("URL"));
        QCOMPARE(text(view, "UsernameBox"), QString(""));

        FixedNameView fixed("ab", true);
        fixed.view();
        QCOMPARE(text(fixed, "FormTitle"), QString("OS X Kontakte"));
        QCOMPARE(text(fixed, "IntegrationNameBox"), QString("OS X Kontakte Integration"));
    }

    void loadFillsStoredValuesSecretsIncluded()
    {
        settings().Write("g1", {{"QelIntegrationName", "Sugar at work"},
                                {"QelIntegrationUsername", "ann"},
                                {"QelIntegrationPassword", "pw"},
                                {"QelIntegrationBusyInCall", true},
                                {"QelIntegrationEnabled", true}});
        CredentialsView view("g1", false);
        view.view();
        QCOMPARE(text(view, "IntegrationNameBox"), QString("Sugar at work"));
        QCOMPARE(text(view, "UsernameBox"), QString("ann"));
        QCOMPARE(text(view, "PasswordBox"), QString("pw"));
        QCOMPARE(text(view, "URLBox"), QString("")); // not stored: the default
        QCOMPARE(view.control<QCheckBox>("OptionBox")->isChecked(), true);
    }

    void saveStyles()
    {
        // The token and ExtraKey have no control in either view, so they tell the two styles
        // apart: Replace loses them, Merge keeps them.
        const QVariantMap stored{{"QelIntegrationName", "Old"},
                                 {"QelIntegrationUsername", "ann"},
                                 {"QelIntegrationToken", "kept-by-merge"},
                                 {"ExtraKey", 5},
                                 {"QelIntegrationEnabled", true}};

        settings().Write("replace", stored);
        CredentialsView replace("replace", false);
        replace.view();
        replace.control<QLineEdit>("URLBox")->setText(" https://crm.example/ ");
        replace.SaveButtonClick();
        // The name and ann come back because view() loaded them into their boxes. The password was
        // not stored, so its empty box is saved as an empty string, and the unticked option as
        // false.
        QCOMPARE(settings().Read("replace"), std::optional<QVariantMap>(QVariantMap{
                                                 {"QelIntegrationName", "Old"},
                                                 {"QelIntegrationUsername", "ann"},
                                                 {"QelIntegrationPassword", ""},
                                                 {"QelIntegrationURL", " https://crm.example/ "}, // as typed
                                                 {"QelIntegrationBusyInCall", false},
                                                 {"QelIntegrationEnabled", true}}));
        // Asks the store itself, so the secret is known to be deleted and not merely left out of
        // what Read returns.
        QCOMPARE(m_secrets->read("replace", "QelIntegrationToken").status, CredentialLookup::Absent);

        settings().Write("merge", stored);
        FixedNameView merge("merge", false);
        merge.view();
        merge.IntegrationNameBox()->setText("Edited");
        QTest::mouseClick(merge.EnableButton(), Qt::LeftButton); // disable
        merge.SaveButtonClick();
        // Starts from the full stored record, so the comparison also proves that Merge changed
        // nothing but the two keys set below.
        QVariantMap expected = stored;
        expected.insert("QelIntegrationName", "OS X Contacts"); // the fixed name, not the edited text
        expected.insert("QelIntegrationEnabled", false);
        QCOMPARE(settings().Read("merge"), std::optional<QVariantMap>(expected));
    }

    void saveWithoutShowingKeepsStoredValues()
    {
        settings().Write("g1", {{"QelIntegrationName", "Mine"}, {"QelIntegrationUsername", "ann"},
                                {"QelIntegrationPassword", "pw"}, {"QelIntegrationEnabled", false}});
        CredentialsView view("g1", false);
        // view() was not called, so the boxes were not filled beforehand. As this view replaces
        // the record, saving them empty would wipe ann and pw; the stored values must survive all
        // the same.
        view.SaveButtonClick();
        const auto back = settings().Read("g1");
        QCOMPARE(back->value("QelIntegrationUsername").toString(), QString("ann"));
        QCOMPARE(back->value("QelIntegrationPassword").toString(), QString("pw"));
        QCOMPARE(back->value("QelIntegrationEnabled").toBool(), false);
    }

    void cancelCloseAndDelete()
    {
        settings().Write("g1", {{"QelIntegrationName", "Mine"}, {"QelIntegrationPassword", "pw"},
                                {"QelIntegrationEnabled", true}});
        {
            CredentialsView view("g1", false);
            view.view();
            view.control<QLineEdit>("UsernameBox")->setText("changed");
            QVERIFY(view.CancelButtonClick());
            QVERIFY(view.Close());
        }
        // The view is destroyed by now, so this covers Cancel, Close and the destructor. The
        // username was not in the record at first, so its mere presence would show a write.
        QVERIFY(!settings().Read("g1")->contains("QelIntegrationUsername"));

        CredentialsView view("g1", false);
        // Delete works on the guid alone; this view was not shown first.
        QVERIFY(view.DeleteButtonClick());
        QVERIFY(!settings().Read("g1").has_value());
        // The store is new for this test and held just the one password, so zero means that
        // deleting the record took its secret along.
        QCOMPARE(m_secrets->size(), 0);
        QVERIFY(!Probe().IntegrationEnabled({{"QelIntegrationID", "g1"}}));
    }

    void missingControlsAreFoundNotCrashedOn()
    {
        // Must exist before the view is built, or lines logged by the constructor would escape the
        // count.
        SystemLog::Capture log;
        BrokenView broken;
        // A control of the wrong kind counts as missing too: the layout has a UsernameBox, but it
        // is a label. Each entry names the kinds that would have been accepted.
        QCOMPARE(broken.MissingControls(),
                 (QStringList{"EnableButton (QAbstractButton)", "UsernameBox (QLineEdit, QCheckBox or QComboBox)"}));
        broken.view();
        broken.SetFormFields(false);
        QVERIFY(broken.SaveButtonClick());
        // One line for each of the two missing controls, however many of the calls above looked
        // for them.
        QCOMPARE(log.count("lacks the control"), 2);
    }

    // Checks the test layouts themselves, so that a misspelt control name shows up here and not as
    // a puzzling failure in another test.
    void layoutsOfTheTestViewsAreComplete()
    {
        CredentialsView credentials("a", true);
        FixedNameView fixed("b", true);
        QCOMPARE(credentials.MissingControls(), QStringList());
        QCOMPARE(fixed.MissingControls(), QStringList());
    }
};

// The views are widgets and need a full QApplication, which the guiless main does not create.
QTEST_MAIN(TestQelIntegrationViewController)
#include "test_QelIntegrationViewController.moc"

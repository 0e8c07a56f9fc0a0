/*
 * Checks how a telephony state or text becomes an AppleScript for Lync, using a fake runner that
 * records the scripts instead of running them. The settings stored under one guid decide whether a
 * script goes out at all, so most tests store flags, call the integration and compare the recorded
 * list. One test goes through the handler and its dispatch queue, which adds the beta switch. The
 * view tests save through the dialog and check the stored map, and one of them confirms that the
 * integration follows the saved flags.
 */
#include "integrations/BuiltInIntegrations.h"
#include "integrations/lync/LyncIntegration.h"
#include "integrations/lync/LyncViewController.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "core/Translations.h"
#include "platform/SystemLog.h"

#include "tests/support/FakeScriptRunner.h"
#include "tests/support/TestServices.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

using namespace Qel;

namespace {

const QString Guid = QStringLiteral("lync-guid");

// The state script for menu item 4, byte for byte.
const char *const StateScriptFour = "tell application \"System Events\"\n"
                                    " tell process \"Microsoft Lync\"\n"
                                    " tell menu bar 1\n"
                                    " tell menu bar item \"Status\"\n"
                                    " tell menu \"Status\"\n"
                                    " click menu item 4\n"
                                    " end tell\n"
                                    " end tell\n"
                                    " end tell\n"
                                    " end tell\n"
                                    " end tell\n";

} // namespace

class TestLyncIntegration : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    // Shared with the services, so the tests see each script the integration runs, in order, and
    // can make the runs fail.
    std::shared_ptr<QelTest::FakeScriptRunner> m_runner;

    // A failed comparison here leaves only this helper; the calling test carries on, though it is
    // still marked as failed.
    void store(const QVariantMap &settings)
    {
        QCOMPARE(IntegrationSettings(*m_profile->services).Write(Guid, settings), IntegrationSettings::WriteStatus::Saved);
    }

private slots:
    // A new profile and runner for each test, so the script list starts empty and no settings are
    // left over.
    void init()
    {
        m_profile = std::make_unique<QelTest::TestServices>();
        m_runner = std::make_shared<QelTest::FakeScriptRunner>();
        m_profile->services->setScripts(m_runner);
    }
    void cleanup() { m_profile.reset(); }

    void typeAnswers()
    {
        const LyncIntegration lync;
        // Asked through the base class, as a host would, so that the answers go through its
        // interface.
        const QelIntegration &asked = lync;
        QCOMPARE(asked.TypeIntegrationName(), QString("Lync"));
        QVERIFY(!asked.TypeAddressbookIntegration());
        QVERIFY(!asked.TypeMultipleInstances());
        QVERIFY(asked.TypeIsBeta());
        QCOMPARE(asked.TypeIntegrationIsAddressBook(), QString("NO"));
        QCOMPARE(asked.TypeIntegrationVersion(), QString("2.5.0.0"));
        QVERIFY(!asked.TypeIntegrationImage().isNull());
    }

    // A call with busy-in-call set comes first and gives item 4, then do not disturb with 5. Only
    // after these does the availability count: 1 gives 8, 2 gives 4 and any other value 3. Device
    // state 3 is the one that means a call.
    void menuItemForTheState_data()
    {
        QTest::addColumn<int>("availability");
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("dnd");
        QTest::addColumn<bool>("busyInCall");
        QTest::addColumn<int>("item");
        QTest::newRow("available (1)") << 1 << 0 << false << false << 8;
        QTest::newRow("busy (2)") << 2 << 0 << false << false << 4;
        QTest::newRow("state 0") << 0 << 0 << false << false << 3;
        QTest::newRow("state 3") << 3 << 0 << false << false << 3;
        QTest::newRow("any other state") << -7 << 0 << false << false << 3;
        QTest::newRow("do not disturb over available") << 1 << 0 << true << false << 5;
        QTest::newRow("in a call, busy-in-call set, over do not disturb") << 1 << 3 << true << true << 4;
        QTest::newRow("in a call without busy-in-call changes nothing") << 1 << 3 << false << false << 8;
        QTest::newRow("busy-in-call set, not in a call") << 1 << 2 << false << true << 8;
    }
    void menuItemForTheState()
    {
        QFETCH(int, availability);
        QFETCH(int, device);
        QFETCH(bool, dnd);
        QFETCH(bool, busyInCall);
        QFETCH(int, item);
        store({{Keys::QelIntegrationStateUpdate, 1}, {Keys::QelIntegrationBusyInCall, busyInCall}});
        LyncIntegration lync;
        // Forwarding and message waiting play no part.
        lync.SetAvailabilityState(availability, device, true, dnd, true, Guid);
        QCOMPARE(m_runner->scripts(), QStringList{LyncIntegration::StateScript(unsigned(item))});
        // The line above builds its expected script with the same function the integration uses,
        // so a wrong number inside that function would pass there. This looks for the item number
        // in the text itself.
        QVERIFY(m_runner->scripts().first().contains(QStringLiteral(" click menu item %1\n").arg(item)));
    }

    void stateScriptBytes()
    {
        QCOMPARE(LyncIntegration::StateScript(4), QString::fromLatin1(StateScriptFour));
        // Five opening tells, one click and five closing lines make eleven, each with its own line
        // break, the last included.
        QCOMPARE(LyncIntegration::StateScript(4).count('\n'), 11);
    }

    void textScripts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "In a meeting" << "\"In a meeting\"";
        // Quotes and backslashes each gain a backslash, while line breaks stay as they are. The
        // "end tell" on its own line is therefore still part of the string and closes no block.
        QTest::newRow("quotes, backslashes and a line break")
            << "say \"hi\" \\ then\nend tell\ndo shell script \"x\""
            << "\"say \\\"hi\\\" \\\\ then\nend tell\ndo shell script \\\"x\\\"\"";
        // An empty text is still sent, as an empty string, which clears the field.
        QTest::newRow("empty") << "" << "\"\"";
    }
    void textScripts()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(AppleScriptStringLiteral(text), literal);
        store({{Keys::QelIntegrationTextUpdate, true}});
        LyncIntegration lync;
        lync.SetAvailabilityText(text, Guid);
        // Unlike the state script, this one has no line break after its last line.
        QCOMPARE(m_runner->scripts(), QStringList{"tell application \"System Events\"\n"
                                                  " tell process \"Microsoft Lync\"\n"
                                                  " set value of text field 1 of window \"Microsoft Lync\" to "
                                                  + literal + "\n end tell\n end tell"});
    }

    // Each row sends one state and one text, so the count tells which flags let something through:
    // 0, 1 or 2. The enabled key changes nothing either way, as a disabled instance with the state
    // flag still sends its state.
    void flagsDecideAndTheEnabledKeyDoesNot_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<int>("scripts"); // after one state and one text update
        QTest::newRow("no settings") << QVariantMap() << 0;
        QTest::newRow("both flags off") << QVariantMap{{Keys::QelIntegrationEnabled, true}} << 0;
        QTest::newRow("state only, instance disabled")
            << QVariantMap{{Keys::QelIntegrationStateUpdate, true}, {Keys::QelIntegrationEnabled, false}} << 1;
        QTest::newRow("text only, stored as a number") << QVariantMap{{Keys::QelIntegrationTextUpdate, 1}} << 1;
        QTest::newRow("both") << QVariantMap{{Keys::QelIntegrationStateUpdate, true}, {Keys::QelIntegrationTextUpdate, true}}
                              << 2;
    }
    void flagsDecideAndTheEnabledKeyDoesNot()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(int, scripts);
        // For the first row nothing is written, so the guid has no entry at all rather than an
        // empty one.
        if (!settings.isEmpty())
            store(settings);
        LyncIntegration lync;
        lync.SetAvailabilityState(2, 0, false, false, false, Guid);
        lync.SetAvailabilityText("Out", Guid);
        QCOMPARE(m_runner->scripts().size(), scripts);
    }

    void failedScriptsAreLogged()
    {
        store({{Keys::QelIntegrationStateUpdate, true}, {Keys::QelIntegrationTextUpdate, true}});
        m_runner->setFailing(true);
        // The capture has to exist before the calls, or their log lines would be missed. The
        // ending tells the failures apart: AS for the state and AT for the text.
        SystemLog::Capture log;
        LyncIntegration lync;
        lync.SetAvailabilityState(1, 0, false, false, false, Guid);
        lync.SetAvailabilityText("Out", Guid);
        QCOMPARE(log.lines(), (QStringList{"Lync Unavailable: AS", "Lync Unavailable: AT"}));
        QCOMPARE(m_runner->scripts().size(), 2); // no retry
    }

    void theHandlerReachesLyncInBetaModeOnly()
    {
        store({{Keys::QelIntegrationStateUpdate, true}});
        // The handler finds its instances in this list. The ID links the entry to the flags stored
        // under the same guid, and the name selects the integration type.
        m_profile->preferences().setValue(
            Keys::QelIntegrations,
            QVariantList{QVariantMap{{Keys::QelIntegrationName, "Lync"}, {Keys::QelIntegrationID, Guid}}});
        {
            // Lync reports itself as beta, so without the -beta argument the handler must pass
            // nothing on. The block ends this handler before the list is checked and the second
            // one is made.
            QelIntegrationsHandler normal(QStringList{"softphone"}, BuiltInIntegrations);
            normal.SetAvailabilityState(2, 0, false, false, false);
        }
        QVERIFY(m_runner->scripts().isEmpty());
        QelIntegrationsHandler beta(QStringList{"softphone", "-beta"}, BuiltInIntegrations);
        beta.SetAvailabilityState(2, 0, false, false, false);
        // The handler passes the state on through a queue, so the list may still be empty until
        // that is idle. State 2 then gives menu item 4.
        QVERIFY(beta.DispatchQueue().waitUntilIdle(std::chrono::seconds(10)));
        QCOMPARE(m_runner->scripts(), QStringList{QString::fromLatin1(StateScriptFour)});
    }

    // --- the settings view ---

    void firstSaveStoresAllFiveKeys()
    {
        LyncIntegration lync;
        const auto view = lync.GetSettingsView(Guid, true);
        QVERIFY(dynamic_cast<LyncViewController *>(view.get()));
        // Builds the widgets; the boxes cannot be looked up by name before this.
        view->view();
        view->control<QCheckBox>("BtnAllowStateUpdate")->setChecked(true);
        view->control<QCheckBox>("BtnSetBusyInCall")->setCheckState(Qt::PartiallyChecked); // counts as ticked
        QVERIFY(view->SaveButtonClick());
        // The text box was never touched, yet its key is stored as false, and a new instance is
        // saved as enabled without a click on the button.
        const QVariantMap stored = m_profile->preferences().value(Guid).toMap();
        QCOMPARE(stored, (QVariantMap{{Keys::QelIntegrationName, "Lync"},
                                      {Keys::QelIntegrationStateUpdate, true},
                                      {Keys::QelIntegrationTextUpdate, false},
                                      {Keys::QelIntegrationBusyInCall, true},
                                      {Keys::QelIntegrationEnabled, true}}));
    }

    // The boxes show what the integration reads: the integer value, so a stored "yes"
    // (which pushes nothing) is no tick.
    void boxesShowTheIntegerValue()
    {
        // "yes" converts to 0 and leaves its box clear, while 2 is not zero and ticks its box.
        // True reads as 1.
        store({{Keys::QelIntegrationStateUpdate, "yes"}, {Keys::QelIntegrationTextUpdate, 2},
               {Keys::QelIntegrationBusyInCall, true}});
        LyncIntegration lync;
        const auto view = lync.GetSettingsView(Guid, false);
        view->view();
        QVERIFY(!view->control<QCheckBox>("BtnAllowStateUpdate")->isChecked());
        QVERIFY(view->control<QCheckBox>("BtnAllowTextUpdate")->isChecked());
        QVERIFY(view->control<QCheckBox>("BtnSetBusyInCall")->isChecked());
    }

    void partlyStoredInstanceOpensWithTheRestClear()
    {
        // The state, busy-in-call and enabled keys are missing. HostKey stands for a key the view
        // does not manage, which the save has to keep.
        store({{Keys::QelIntegrationTextUpdate, 1}, {"HostKey", "kept"}});
        LyncIntegration lync;
        const auto view = lync.GetSettingsView(Guid, false);
        view->view();
        QVERIFY(!view->control<QCheckBox>("BtnAllowStateUpdate")->isChecked());
        QVERIFY(view->control<QCheckBox>("BtnAllowTextUpdate")->isChecked());
        QVERIFY(!view->control<QCheckBox>("BtnSetBusyInCall")->isChecked());
        // The toggle leaves the boxes usable.
        view->EnableButtonClick(view->EnableButton());
        QVERIFY(view->control<QCheckBox>("BtnAllowTextUpdate")->isEnabled());

        // Unticking the text box stops texts at once.
        view->control<QCheckBox>("BtnAllowTextUpdate")->setChecked(false);
        QVERIFY(view->SaveButtonClick());
        // The same integration object is used after the save, so it must follow the new flag
        // without being built again.
        lync.SetAvailabilityText("Out", Guid);
        QVERIFY(m_runner->scripts().isEmpty());
        QCOMPARE(m_profile->preferences().value(Guid).toMap().value("HostKey").toString(), QString("kept"));
        QCOMPARE(m_profile->preferences().value(Guid).toMap().value(Keys::QelIntegrationEnabled).toBool(), false);
    }

    void nameIsLyncInEveryLanguage()
    {
        Translations::SetLanguage(QStringLiteral("de"));
        LyncIntegration lync;
        const auto view = lync.GetSettingsView(Guid, true);
        view->view();
        // Compared with the translation table rather than a fixed word, so the test does not
        // depend on the German wording.
        QCOMPARE(view->EnableButton()->text(), Translations::TranslatePhrase("Enable"));
        QVERIFY(view->SaveButtonClick());
        // The language is shared by the whole process, so it is put back here. The name was saved
        // while German was active, and the check below shows that it was stored untranslated.
        Translations::SetLanguage(QString());
        QCOMPARE(m_profile->preferences().value(Guid).toMap().value(Keys::QelIntegrationName).toString(), QString("Lync"));
        QVERIFY(view->MissingControls().isEmpty());
    }
};

QTEST_MAIN(TestLyncIntegration)
#include "test_LyncIntegration.moc"

/*
 * Turns each presence update into an AppleScript and runs it. An update first reads its own flag
 * from the instance's stored settings and ends there when the flag is off. Otherwise a state goes
 * through MenuItemFor() and StateScript(), a text through TextScript(), and the script runner from
 * the services executes the result. No presence state is kept between calls.
 */
#include "integrations/lync/LyncIntegration.h"

#include "core/IntegrationSettings.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "platform/scripts/OsaScriptRunner.h"
#include "platform/ScriptRunner.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

namespace Qel {

const IntegrationTypeRecord &LyncIntegration::Record()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("Lync"),
        .version = QStringLiteral("2.5.0.0"),
        .beta = true,
        .multipleInstances = false,
        .addressBook = false,
        .isAddressBook = QStringLiteral("NO"),
        .image = QStringLiteral("lync.jpg"),
        .layout = QStringLiteral("LyncViewController"),
        .settings = {SettingKey::Flag(Keys::QelIntegrationStateUpdate, QStringLiteral("BtnAllowStateUpdate"), false),
                     SettingKey::Flag(Keys::QelIntegrationTextUpdate, QStringLiteral("BtnAllowTextUpdate"), false),
                     SettingKey::Flag(Keys::QelIntegrationBusyInCall, QStringLiteral("BtnSetBusyInCall"), false)},
    };
    return record;
}

bool LyncIntegration::flag(const QString &uuid, const QString &key) const
{
    // No secret belongs to this type, so the credential store is not asked.
    const std::optional<QVariantMap> settings = Settings->Read(uuid, false);
    // A key that is absent yields an invalid QVariant, whose toInt() is 0, so the flag counts as
    // off.
    return settings && settings->value(key).toInt() != 0;
}

unsigned LyncIntegration::MenuItemFor(std::int32_t availabilityState, std::int32_t deviceState, bool isDND,
                                      bool busyInCall)
{
    // The order of the tests is the priority. With device state 3 and do-not-disturb both set,
    // busyInCall true gives 4, while busyInCall false falls through to the next test and gives 5.
    if (deviceState == 3 && busyInCall)
        return 4;
    if (isDND)
        return 5;
    if (availabilityState == 2)
        return 4;
    if (availabilityState == 1)
        return 8;
    return 3;
}

QString LyncIntegration::StateScript(unsigned menuItem)
{
    // Five nested tell blocks lead from the process to the menu, so five "end tell" lines must
    // close them. Only the number varies: 8 gives "click menu item 8".
    return QStringLiteral("tell application \"System Events\"\n"
                          " tell process \"Microsoft Lync\"\n"
                          " tell menu bar 1\n"
                          " tell menu bar item \"Status\"\n"
                          " tell menu \"Status\"\n"
                          " click menu item %1\n"
                          " end tell\n"
                          " end tell\n"
                          " end tell\n"
                          " end tell\n"
                          " end tell\n")
        .arg(menuItem);
}

QString LyncIntegration::TextScript(const QString &text)
{
    // The text of the script has no quotes after "to", because AppleScriptStringLiteral() returns
    // the complete literal. Adding quotes here would break the script.
    return QStringLiteral("tell application \"System Events\"\n"
                          " tell process \"Microsoft Lync\"\n"
                          " set value of text field 1 of window \"Microsoft Lync\" to ")
        + AppleScriptStringLiteral(text)
        + QStringLiteral("\n"
                         " end tell\n"
                         " end tell");
}

void LyncIntegration::SetAvailabilityState(std::int32_t availabilityState, std::int32_t deviceState, bool, bool isDND,
                                           bool, const QString &uuid)
{
    if (!flag(uuid, Keys::QelIntegrationStateUpdate))
        return;
    // The in-call flag is looked up only once state updates are known to be on, and it affects
    // nothing but the choice of item.
    const unsigned item = MenuItemFor(availabilityState, deviceState, isDND, flag(uuid, Keys::QelIntegrationBusyInCall));
    if (m_services->scripts(OsaScriptRunner::Make)->Run(StateScript(item)).failed)
        SystemLog::Write(QStringLiteral("Lync Unavailable: AS"));
}

void LyncIntegration::SetAvailabilityText(const QString &text, const QString &uuid)
{
    // Independent of the state flag: an instance may push its text without its state, or the
    // reverse.
    if (!flag(uuid, Keys::QelIntegrationTextUpdate))
        return;
    if (m_services->scripts(OsaScriptRunner::Make)->Run(TextScript(text)).failed)
        SystemLog::Write(QStringLiteral("Lync Unavailable: AT"));
}


} // namespace Qel

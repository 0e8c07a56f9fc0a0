#pragma once

#include "core/QelIntegration.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The settings keys of this type alone (the shared ones are in core/SettingsKeys.h).
namespace Qel::Keys {

inline const QString QelIntegrationStateUpdate = QStringLiteral("QelIntegrationStateUpdate");
inline const QString QelIntegrationTextUpdate = QStringLiteral("QelIntegrationTextUpdate");
inline const QString QelIntegrationBusyInCall = QStringLiteral("QelIntegrationBusyInCall");

} // namespace Qel::Keys

namespace Qel {

// Mirrors the user's availability and status text in a Lync client on this computer by
// scripting its user interface through "System Events": a state change clicks an item
// of Lync's "Status" menu, a text change fills the first text field of its window.
// Answers no look-ups. Both presence operations run on the handler's queue and block it
// until the script has finished; a failed script is logged, never reported.
class LyncIntegration : public QelIntegrationType<LyncIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();

    // With QelIntegrationStateUpdate set: clicks the Status menu item MenuItemFor()
    // chooses. QelIntegrationEnabled is not consulted.
    void SetAvailabilityState(std::int32_t availabilityState, std::int32_t deviceState, bool isForwarding,
                              bool isDND, bool isMessage, const QString &uuid) override;
    // With QelIntegrationTextUpdate set: puts `text` into Lync's status field.
    void SetAvailabilityText(const QString &text, const QString &uuid) override;

    // The Status menu item for a state: 4 while in a call (device state 3) when
    // `busyInCall`, else 5 for do-not-disturb, 4 for availability 2, 8 for 1, 3 otherwise.
    static unsigned MenuItemFor(std::int32_t availabilityState, std::int32_t deviceState, bool isDND,
                                bool busyInCall);
    // The script that clicks `menuItem`: eleven lines, each ending in a line feed.
    static QString StateScript(unsigned menuItem);
    // The script that sets the status field to `text`, which enters it only as one
    // AppleScript string literal; no line feed after its last line.
    static QString TextScript(const QString &text);

private:
    // The instance's flag under `key` read as a whole number; 0 when it or the
    // instance's settings are missing.
    bool flag(const QString &uuid, const QString &key) const;
};

} // namespace Qel

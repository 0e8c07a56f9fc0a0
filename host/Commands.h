#pragma once

#include <QStringList>

namespace Qel::Host {

// Exit statuses, like grep's.
// lookup and search: 3 when nothing was found and an instance failed (or did not answer).
enum ExitStatus { Found = 0, Success = 0, NothingFound = 1, Failure = 1, UsageError = 2, SourcesFailed = 3 };

// Runs one `qel` command line (without the program name) in the running
// QCoreApplication and returns its exit status.
int RunCommand(const QStringList &arguments);

// The manual page (roff) and the bash completion script, both from the command table.
QString ManPage();
QString BashCompletion();

// Which kind of application object a command line needs.
enum class AppKind { Core, GuiOffscreen, Gui, Widgets };
AppKind AppKindFor(const QStringList &arguments);
// Says that no window can be shown (`why`): a command that needs one checks its
// arguments first, then fails with that reason.
void SetWindowsUnavailable(const QString &why);
// Whether the command line holds the host's "-BETA" (any case) as an argument of its
// own, not as the value of an option.
bool HostBetaMode(const QStringList &arguments);

} // namespace Qel::Host

/*
 * Runs the settings window for one integration instance as a command and prints how it ended.
 * RunCommand takes the single command settings and passes it to settingsWindow, which goes from
 * the instance argument to its stored entry, from the entry's type to a registered integration,
 * and from that to the view shown in SettingsWindow. The window is modal, so the command returns
 * only once it is closed.
 */
#include "host/CommandSupport.h"
#include "host/HostPart.h"
#include "host/Profile.h"
#include "host/window/SettingsWindow.h"

#include "core/views/QelIntegrationViewController.h"
#include "core/QelIntegrationsHandler.h"
#include "core/SettingsKeys.h"

#include <QApplication>
#include <QObject>

namespace Qel::Host {

namespace Window {

int settingsWindow(Parsed &p)
{
    int status = Success;
    const auto entry = instanceArgument(p, "settings", status);
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    const QString type = entry->value(Keys::QelIntegrationName).toString();
    const auto integration = handler()->GetSingleIntegration(type);
    if (!integration)
        return failure(QStringLiteral("type %1 is not registered").arg(type));
    std::unique_ptr<QelIntegrationViewController> view = integration->GetSettingsView(guid, false);
    if (!view)
        return failure(QStringLiteral("%1 has no settings view").arg(type));
    SettingsWindow window(std::move(view), guid, SettingsWindowTitle(instanceName(guid, type), type));
    const int result = window.exec();
    // Deleted is 2, apart from QDialog's Rejected (0) and Accepted (1), so three results can be
    // told apart. Cancelling is no failure: it prints "cancelled" and still returns Success.
    out(result == SettingsWindow::Deleted ? QStringLiteral("deleted\n")
                                          : (result == QDialog::Accepted ? QStringLiteral("saved\n")
                                                                         : QStringLiteral("cancelled\n")));
    return Success;
}

} // namespace Window

// qel's window and settings views, with Qt Widgets.
class WindowPart : public QObject, public HostPart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.HostPart/1" FILE "window_part.json")
    Q_INTERFACES(Qel::Host::HostPart)

public:
    int RunCommand(const QString &command, Parsed &p) override
    {
        if (command == QLatin1String("settings"))
            return Window::settingsWindow(p);
        return usage(QStringLiteral("the window part has no command %1").arg(command));
    }
    // Widgets need a QApplication, which must exist before settingsWindow builds its window. It
    // keeps the reference to argc, so the caller's argc and argv must outlive it.
    QCoreApplication *MakeApplication(int &argc, char **argv) override { return new QApplication(argc, argv); }
};

} // namespace Qel::Host

#include "WindowPart.moc"

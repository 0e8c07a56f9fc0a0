#include "host/CommandSupport.h"
#include "host/HostPart.h"
#include "host/Profile.h"
#include "host/window/SettingsWindow.h"

#include "core/IntegrationSettings.h"
#include "core/views/QelIntegrationViewController.h"
#include "core/QelIntegrationsHandler.h"
#include "core/SettingsKeys.h"
#include "platform/Services.h"

#include <QApplication>
#include <QLineEdit>
#include <QObject>
#include <QUuid>

namespace Qel::Host {

// Named apart from qel's own forwarders of the same commands, which this part's
// calls must not reach.
namespace Window {

int add(Parsed &p)
{
    if (p.positional.size() != 1)
        return usage(QStringLiteral("add needs exactly one TYPE"));
    // The type as the user typed it, in any case; stored as the type spells itself.
    QString type = p.positional.first();
    for (const QString &name : handler()->GetIntegrationNames()) {
        if (name.compare(type, Qt::CaseInsensitive) == 0)
            type = name;
    }
    const auto integration = handler()->GetSingleIntegration(type);
    if (!integration)
        return usage(QStringLiteral("unknown type \"%1\"; qel types lists them").arg(type));
    if (!integration->TypeMultipleInstances()) {
        for (const QVariant &value : InstanceEntries()) {
            const QVariantMap entry = value.toMap();
            if (entry.value(Keys::QelIntegrationName).toString() == type)
                return failure(QStringLiteral("only one %1 instance can be configured; it is %2")
                                   .arg(type, entry.value(Keys::QelIntegrationID).toString()));
        }
    }
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString name = p.parser.value(QStringLiteral("name"));
    // Store what the type's own view stores for a new instance saved unchanged.
    bool saved = false;
    if (std::unique_ptr<QelIntegrationViewController> view = integration->GetSettingsView(guid, true)) {
        view->view();
        if (!name.isEmpty()) {
            if (QLineEdit *box = view->IntegrationNameBox())
                box->setText(name);
        }
        saved = view->SaveButtonClick();
        // A view that stores a name of its own (or none) still gets the one asked for.
        if (saved && !name.isEmpty()) {
            const auto stored = IntegrationSettings(*Services::current()).Read(guid, false);
            if (!stored || stored->value(Keys::QelIntegrationName).toString() != name)
                saved = IntegrationSettings(*Services::current()).Merge(guid, {{Keys::QelIntegrationName, name}})
                    == IntegrationSettings::WriteStatus::Saved;
        }
        if (!saved && view->lastSaveStatus() == IntegrationSettings::WriteStatus::SecretNotSaved) {
            // The instance is there; its secrets can be given once the store is back.
            err(QStringLiteral("qel: the credential store is unavailable: no secret of the new instance was saved\n"));
            saved = true;
        }
    } else {
        saved = IntegrationSettings(*Services::current())
                    .Write(guid, {{Keys::QelIntegrationName, name.isEmpty() ? type : name},
                                  {Keys::QelIntegrationEnabled, true}})
            == IntegrationSettings::WriteStatus::Saved;
    }
    if (!saved || !AppendInstanceEntry({{Keys::QelIntegrationName, type}, {Keys::QelIntegrationID, guid}})) {
        IntegrationSettings(*Services::current()).Remove(guid); // no orphaned settings
        return failure(QStringLiteral("the instance could not be saved to %1 (see the system log)")
                           .arg(Services::current()->preferences->filePath()));
    }
    out(guid + QLatin1Char('\n'));
    return Success;
}

int removeInstance(Parsed &p)
{
    int status = Success;
    const auto entry = instanceArgument(p, "remove", status);
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    const auto integration = handler()->GetSingleIntegration(entry->value(Keys::QelIntegrationName).toString());
    std::unique_ptr<QelIntegrationViewController> view = integration ? integration->GetSettingsView(guid, false) : nullptr;
    const bool removed = view ? view->DeleteButtonClick() : IntegrationSettings(*Services::current()).Remove(guid);
    if (!removed || !RemoveInstanceEntry(guid))
        return failure(QStringLiteral("the instance could not be removed from %1 (see the system log)")
                           .arg(Services::current()->preferences->filePath()));
    return Success;
}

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
    SettingsWindow window(std::move(view), guid, QStringLiteral("%1 — %2").arg(instanceName(guid, type), type));
    const int result = window.exec();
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
        if (command == QLatin1String("add"))
            return Window::add(p);
        if (command == QLatin1String("remove"))
            return Window::removeInstance(p);
        if (command == QLatin1String("settings"))
            return Window::settingsWindow(p);
        return usage(QStringLiteral("the window part has no command %1").arg(command));
    }
    QCoreApplication *MakeApplication(int &argc, char **argv) override { return new QApplication(argc, argv); }
};

} // namespace Qel::Host

#include "WindowPart.moc"

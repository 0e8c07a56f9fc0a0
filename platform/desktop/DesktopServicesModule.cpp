/*
 * Shows warning boxes and opens URLs through Qt, as a plugin object reached by the DesktopModule
 * interface.
 */
#include "platform/DesktopModule.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>

namespace Qel {

// The desktop session's parts that need Qt Widgets and Gui.
class DesktopServicesModule : public QObject, public DesktopModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.Module/1" FILE "desktop_module.json")
    Q_INTERFACES(Qel::DesktopModule)

public:
    void ShowAlert(const QString &title, const QString &message) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        // Message boxes need a QApplication; with a plain core application, or none, the alert is
        // dropped.
        if (!qobject_cast<QApplication *>(app))
            return;
        // Queued to the application object's thread, so a caller on any thread returns without
        // waiting for the box to close.
        QMetaObject::invokeMethod(
            app,
            [title, message] {
                QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok);
                box.exec();
            },
            Qt::QueuedConnection);
    }

    bool OpenUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

} // namespace Qel

#include "DesktopServicesModule.moc"

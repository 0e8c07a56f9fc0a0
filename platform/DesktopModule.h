#pragma once

#include <QString>
#include <QUrl>
#include <QtPlugin>

namespace Qel {

// What a module that provides "desktop" answers: the parts of a desktop session that
// need Qt Widgets and Gui, loaded only by a process that runs them.
class DesktopModule
{
public:
    virtual ~DesktopModule() = default;
    // Posts a modal warning to the main thread and returns at once.
    virtual void ShowAlert(const QString &title, const QString &message) = 0;
    // Hands the URL to the desktop session (QDesktopServices); true when it took it.
    virtual bool OpenUrl(const QUrl &url) = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::DesktopModule, "org.qelintegration.DesktopModule/1")

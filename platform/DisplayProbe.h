#pragma once

#include <QString>

#include <optional>

namespace Qel {

// Whether a window could be shown: a Wayland or X11 display named by the environment
// that answers a connection (a display left over from an ssh session whose forwarding
// died does not). A platform named by QT_QPA_PLATFORM is taken as given.
class DisplayProbe
{
public:
    // The Qt platform to show a window on ("wayland" or "xcb"; empty when the one
    // QT_QPA_PLATFORM names works), or nothing with the reasons in `why`: no display
    // answers within two seconds (an X server must answer its connection set-up), or
    // Qt has no plugin for the one that does.
    static std::optional<QString> Platform(QString *why);
};

} // namespace Qel

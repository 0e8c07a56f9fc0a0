#pragma once

#include <QString>

namespace Qel {

// Whether a window could be shown: a Wayland or X11 display named by the environment
// that answers a connection (a display left over from an ssh session whose forwarding
// died does not). A platform named by QT_QPA_PLATFORM is taken as given.
class DisplayProbe
{
public:
    // False, with the reason in `why`, when no display answers within a second or two.
    static bool Reachable(QString *why);
};

} // namespace Qel

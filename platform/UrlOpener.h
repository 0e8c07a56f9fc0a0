#pragma once

#include <QString>
#include <QUrl>

namespace Qel {

// Opens a URL with the user's default handler for its scheme: through the desktop
// session's portal (QDesktopServices) when a Qt GUI runs on a real display, else by
// running the desktop's opener as a process without a shell: the BROWSER variable's
// commands for web addresses (as xdg-utils reads it: a colon-separated list, "%s"
// standing for the URL), then xdg-open. Blocks the calling thread for at most a few
// seconds.
class UrlOpener
{
public:
    struct Result
    {
        bool opened = false;
        // What opened it, or why nothing did.
        QString detail;
    };

    static Result Open(const QUrl &url);
};

} // namespace Qel

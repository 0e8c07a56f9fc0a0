/*
 * Tries out each candidate Qt platform before a window is attempted: its plugin must be on disk,
 * and the display behind it must accept a connection. The helpers build on each other, from a
 * bounded connect, through a socket check for Unix or TCP addresses, to one function per display
 * system. Those last ones return a null string for success and otherwise a sentence giving the
 * reason, which Platform collects and joins. The environment is read afresh on each call, and the
 * sockets opened are closed again before the answer is returned.
 */
#include "platform/DisplayProbe.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <cerrno>
#include <utility>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Qel {

namespace {

// Bounds each wait on its own: an X server gets this long to accept and again as long to send its
// status byte, for each address tried.
constexpr int ConnectWaitMs = 2000;

// Connects a non-blocking socket and waits a bounded time for it.
bool connectWithin(int fd, const sockaddr *address, socklen_t length)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A local socket often connects at once, and then there is nothing to wait for.
    if (::connect(fd, address, length) == 0)
        return true;
    // EINPROGRESS means the connect goes on in the background; any other error is final.
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting{fd, POLLOUT, 0};
    // One descriptor is polled, so 1 means it has an event; 0 is the time-out and -1 a failed
    // poll.
    if (::poll(&waiting, 1, ConnectWaitMs) != 1)
        return false;
    // Poll also wakes for a refused connection, so readiness alone proves nothing; SO_ERROR holds
    // the outcome, 0 for connected.
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// An X server answers a connection set-up (even one it refuses for want of a cookie)
// with a status byte; a peer that accepts and stays silent is no display.
bool speaksX11(int fd)
{
    // Little-endian, protocol 11.0, no authorisation.
    static const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // MSG_NOSIGNAL turns a peer that has already hung up into a failed send; without it SIGPIPE
    // could end the process.
    if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != qsizetype(sizeof setup))
        return false;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, ConnectWaitMs) != 1)
        return false;
    char status = 0;
    // A closed connection also counts as readable, but recv then gives 0; only a byte received
    // counts as an answer. Its value is not looked at, so a refusal passes too.
    return ::recv(fd, &status, 1, 0) == 1;
}

// Connects to a Unix socket by file path or, with `abstract`, by a name in Linux's abstract
// namespace, which starts with a zero byte and has no file. With `x11` the peer must also answer
// the X set-up; otherwise the accepted connection is enough.
bool unixSocketAnswers(const QByteArray &path, bool abstract, bool x11 = false)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0;
    // Keeps room for the leading zero byte of an abstract name or the closing one of a path; a
    // longer path is refused, not cut short.
    if (path.size() + offset >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    // An abstract name is exactly as long as the length says, so a trailing zero would make it
    // another name, while a file path counts its terminator. For the 17 characters of
    // "/tmp/.X11-unix/X0" both come to 20 on Linux: 2 + 0 + 17 + 1 as a path, 2 + 1 + 17 + 0 as an
    // abstract name.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connectWithin(fd, reinterpret_cast<const sockaddr *>(&address), length) && (!x11 || speaksX11(fd));
    ::close(fd);
    return ok;
}

// Tries the host's addresses in turn, IPv4 or IPv6 as the resolver lists them, until one speaks
// X11; a name that does not resolve counts as no answer.
bool tcpAnswers(const QByteArray &host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo *a = found; a && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        ok = connectWithin(fd, a->ai_addr, a->ai_addrlen) && speaksX11(fd);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

// An X11 display named by DISPLAY that answers; null, or why not.
QString x11Problem()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    // "localhost:10.0" gives host "localhost" and display 10; the screen number after the dot is
    // matched but not used. ":0" gives an empty host, which means a local socket.
    static const QRegularExpression form(QStringLiteral("^(.*):(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch m = form.match(display);
    bool ok = false;
    if (m.hasMatch()) {
        const QString host = m.captured(1);
        const int number = m.captured(2).toInt();
        if (host.isEmpty() || host == QLatin1String("unix")) {
            const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
            ok = unixSocketAnswers(socket, false, true) || unixSocketAnswers(socket, true, true);
        } else {
            // X displays listen on TCP port 6000 plus their number, so "localhost:10.0", as ssh
            // forwarding sets it, is tried on port 6010.
            ok = tcpAnswers(host.toUtf8(), 6000 + number);
        }
    }
    return ok ? QString() : QStringLiteral("the display %1 does not answer").arg(display);
}

// Null when the compositor's socket accepts a connection, else the reason. A bare name such as
// "wayland-0" is looked up in XDG_RUNTIME_DIR; an absolute path is used as it stands.
QString waylandProblem()
{
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (wayland.isEmpty())
        return QStringLiteral("WAYLAND_DISPLAY is not set");
    const QString path =
        QDir::isAbsolutePath(wayland) ? wayland : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + wayland;
    return unixSocketAnswers(QFile::encodeName(path), false) ? QString()
                                                             : QStringLiteral("the Wayland display %1 does not answer").arg(wayland);
}

// Qt's platform plugin `name` ("xcb", "wayland", "wayland-egl", "offscreen") is
// installed where Qt looks for it.
bool pluginInstalled(const QString &name)
{
    QStringList folders = qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders.append(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    // Wayland's plugin comes under several file names, such as libqwayland-egl.so and
    // libqwayland-generic.so, so one match of the wildcard is enough; "xcb" is looked for as
    // libqxcb.so exactly.
    const QString pattern = name == QLatin1String("wayland") ? QStringLiteral("libqwayland*.so")
                                                             : QStringLiteral("libq%1.so").arg(name);
    for (const QString &folder : std::as_const(folders)) {
        if (!QDir(folder + QStringLiteral("/platforms")).entryList({pattern}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

// Why `platform` (a QT_QPA_PLATFORM entry, "name:options") cannot show a window; null
// when it can.
QString platformProblem(const QString &platform)
{
    const QString name = platform.section(QLatin1Char(':'), 0, 0).trimmed();
    if (!pluginInstalled(name))
        return QStringLiteral("Qt's %1 platform plugin is not installed").arg(name);
    if (name == QLatin1String("xcb"))
        return x11Problem();
    if (name.startsWith(QLatin1String("wayland")))
        return waylandProblem();
    // Platforms such as "offscreen" need no display, so the plugin alone is enough.
    return {};
}

} // namespace

// `why` may be null and is written only on failure. An engaged result holding a null string means
// Qt's own choice works, which differs from std::nullopt.
std::optional<QString> DisplayProbe::Platform(QString *why)
{
    QStringList problems;
    const auto fail = [&]() -> std::optional<QString> {
        if (why)
            *why = problems.join(QStringLiteral("; "));
        return std::nullopt;
    };
    // A platform the environment names is the one Qt will take: it must work.
    const QString given = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!given.isEmpty()) {
        // The variable may list fallbacks, as in "wayland;xcb"; one working entry is enough, and
        // DISPLAY or WAYLAND_DISPLAY are not tried as alternatives when none works.
        for (const QString &platform : given.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString problem = platformProblem(platform);
            if (problem.isNull())
                return QString();
            problems.append(QStringLiteral("QT_QPA_PLATFORM=%1: %2").arg(platform, problem));
        }
        return fail();
    }
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!wayland && !x11)
        problems.append(QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set"));
    // Wayland comes first, so a session that sets both variables gets "wayland", and "xcb" only
    // when Wayland has a problem.
    for (const auto &[named, platform] : {std::pair{wayland, QStringLiteral("wayland")}, std::pair{x11, QStringLiteral("xcb")}}) {
        if (!named)
            continue;
        const QString problem = platformProblem(platform);
        if (problem.isNull())
            return platform;
        problems.append(problem);
    }
    return fail();
}

} // namespace Qel

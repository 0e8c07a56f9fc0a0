#include "platform/DisplayProbe.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Qel {

namespace {

constexpr int ConnectWaitMs = 2000;

// Connects a non-blocking socket and waits a bounded time for it.
bool connectWithin(int fd, const sockaddr *address, socklen_t length)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, address, length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, ConnectWaitMs) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool unixSocketAnswers(const QByteArray &path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0;
    if (path.size() + offset >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connectWithin(fd, reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
    return ok;
}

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
        ok = connectWithin(fd, a->ai_addr, a->ai_addrlen);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

} // namespace

bool DisplayProbe::Reachable(QString *why)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty()) {
        const QString path = QDir::isAbsolutePath(wayland) ? wayland
                                                           : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + wayland;
        if (unixSocketAnswers(QFile::encodeName(path), false))
            return true;
    }
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        if (why)
            *why = wayland.isEmpty() ? QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set")
                                     : QStringLiteral("the Wayland display %1 does not answer").arg(wayland);
        return false;
    }
    static const QRegularExpression form(QStringLiteral("^(.*):(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch m = form.match(display);
    bool ok = false;
    if (m.hasMatch()) {
        const QString host = m.captured(1);
        const int number = m.captured(2).toInt();
        if (host.isEmpty() || host == QLatin1String("unix")) {
            const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
            ok = unixSocketAnswers(socket, false) || unixSocketAnswers(socket, true);
        } else {
            ok = tcpAnswers(host.toUtf8(), 6000 + number);
        }
    }
    if (!ok && why)
        *why = QStringLiteral("the display %1 does not answer").arg(display);
    return ok;
}

} // namespace Qel

/*
 * Reads one line from standard input with the terminal's echo switched off, and puts /dev/null on
 * standard descriptors that are closed. The second belongs at process start, before other files
 * can take the free numbers.
 */
#include "platform/Terminal.h"

#include <cstdio>
#include <string>

#include <cerrno>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace Qel {

bool Terminal::StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

void Terminal::OpenMissingStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF means the number is closed; an open descriptor is left as it is.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: this one, the lower ones being open by now.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

std::optional<QString> Terminal::ReadSecretLine(const QString &prompt)
{
    const bool tty = StandardInputIsTerminal();
    termios saved{};
    if (tty) {
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            // Clears ECHO alone, so the terminal's other local modes, such as line editing, stay
            // as the user had them.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    // Tells an empty line from the end of input: a lone "\n" gives an empty text, EOF before the
    // first byte gives nullopt.
    bool any = false;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(char(c));
    }
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!any)
        return std::nullopt;
    QString value = QString::fromUtf8(line.data(), qsizetype(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return value;
}

} // namespace Qel

/*
 * Answers the command line from the first source that has one: the host's stated list, then the
 * kernel's copy, then QCoreApplication, else an empty list. One mutex guards the host's list, and
 * nothing is cached.
 */
#include "platform/ProcessArguments.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace Qel {

namespace {

QMutex &hostMutex()
{
    static QMutex mutex;
    return mutex;
}

// Unset differs from empty: an empty list stated by the host is still the answer.
std::optional<QStringList> &hostArguments()
{
    static std::optional<QStringList> arguments;
    return arguments;
}

} // namespace

void ProcessArguments::SetForHost(const QStringList &arguments)
{
    QMutexLocker lock(&hostMutex());
    hostArguments() = arguments;
}

QStringList ProcessArguments::Current()
{
    {
        QMutexLocker lock(&hostMutex());
        if (hostArguments())
            return *hostArguments();
    }
    // The kernel's copy: NUL-separated, as the process received it.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        QByteArray data = cmdline.readAll();
        // Drops only the last terminator: "a\0b\0" gives a and b, and an empty final argument
        // survives.
        if (data.endsWith('\0'))
            data.chop(1);
        if (!data.isEmpty()) {
            QStringList arguments;
            for (const QByteArray &argument : data.split('\0'))
                arguments.append(QString::fromLocal8Bit(argument));
            return arguments;
        }
    }
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
}

} // namespace Qel

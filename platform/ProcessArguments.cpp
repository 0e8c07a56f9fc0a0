#include "platform/ProcessArguments.h"

#include <QCoreApplication>
#include <QFile>

namespace Qel {

QStringList ProcessArguments::Current()
{
    // The kernel's copy: NUL-separated, as the process received it.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        QByteArray data = cmdline.readAll();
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

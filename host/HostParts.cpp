#include "host/HostPart.h"

#include "host/CommandSupport.h"

#include "platform/ModuleLoader.h"

#include <QDir>
#include <QObject>

namespace Qel::Host {

namespace {

// The library folder's "qel/", named from qel's own folder: where the installation puts
// them (the build tree mirrors it). Never a folder the installation did not make.
QString partsDirectory()
{
    return QDir::cleanPath(ModuleLoader::ExecutableDirectory() + QStringLiteral("/" QEL_HOST_PARTS_FROM_BINDIR));
}

ModuleLoader &parts()
{
    static ModuleLoader loader(partsDirectory(), QStringLiteral("org.qelintegration.HostPart/1"));
    return loader;
}

} // namespace

int RunInPart(const QString &service, const QString &command, Parsed &p)
{
    QString why;
    HostPart *part = LoadHostPart(service, &why);
    if (!part)
        return failure(QStringLiteral("%1 needs qel's %2 part, which %3").arg(command, service, why));
    return part->RunCommand(command, p);
}

HostPart *LoadHostPart(const QString &service, QString *why)
{
    QObject *module = parts().moduleProviding(service);
    auto *part = qobject_cast<HostPart *>(module);
    if (!part && why)
        *why = module ? QStringLiteral("is not a part of this qel")
                      : QStringLiteral("is missing or could not be loaded from %1 (see the system log)").arg(parts().directory());
    return part;
}

} // namespace Qel::Host

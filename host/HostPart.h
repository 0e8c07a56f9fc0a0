#pragma once

#include <QString>
#include <QStringList>
#include <QtPlugin>

class QCoreApplication;

namespace Qel::Host {

struct Parsed;

// A part of qel that needs more than Qt Core (the window and the settings views, the
// session bus, XING's linking): a plugin qel loads only for the commands that use it,
// so a look-up starts without them. It calls back into qel's own helpers.
class HostPart
{
public:
    virtual ~HostPart() = default;
    // Runs one of the commands the part's metadata lists under "commands".
    virtual int RunCommand(const QString &command, Parsed &p) = 0;
    // The window part: the application object for the commands that build views.
    virtual QCoreApplication *MakeApplication(int &, char **) { return nullptr; }
};

// The part that provides `service` ("window", "serve", "link"); null, with the reason
// in `why`, when it is missing or does not load.
HostPart *LoadHostPart(const QString &service, QString *why = nullptr);

} // namespace Qel::Host

Q_DECLARE_INTERFACE(Qel::Host::HostPart, "org.qelintegration.HostPart/1")

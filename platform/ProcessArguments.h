#pragma once

#include <QStringList>

namespace Qel {

// The command line the process was started with, program name first, whether or not
// a Qt application object exists yet.
class ProcessArguments
{
public:
    static QStringList Current();
    // A host that reads its own command line differently (one whose option values may
    // look like flags) states the arguments it means; Current() then answers them.
    static void SetForHost(const QStringList &arguments);
};

} // namespace Qel

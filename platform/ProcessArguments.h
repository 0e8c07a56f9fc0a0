#pragma once

#include <QStringList>

namespace Qel {

// The command line the process was started with, program name first, whether or not
// a Qt application object exists yet.
class ProcessArguments
{
public:
    static QStringList Current();
};

} // namespace Qel

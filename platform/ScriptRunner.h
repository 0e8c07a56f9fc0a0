#pragma once

#include <QString>

namespace Qel {

// Runs a script text once, synchronously, and says whether it failed. Safe from any
// thread; a run blocks its caller until the script ends or is given up.
class ScriptRunner
{
public:
    struct Result
    {
        bool failed = false;
        // Why it failed, readable; empty when it did not.
        QString errorDescription;
    };

    virtual ~ScriptRunner() = default;
    virtual Result Run(const QString &source) = 0;
};

} // namespace Qel

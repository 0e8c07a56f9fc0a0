#pragma once

#include "platform/ScriptRunner.h"

#include <memory>

namespace Qel {

// The system's AppleScript runner: `osascript` found on the PATH, given the script on
// standard input (never through a shell) and ended after a time-out of its own, with
// every process it started (it leads a process group). Standard output is discarded,
// standard error kept up to MaxOutputBytes (one log line when more came). Where
// there is no `osascript`, as on most Linux machines, every run fails as "not
// available".
class OsaScriptRunner : public ScriptRunner
{
public:
    static constexpr int TimeoutMs = 10000;
    static constexpr qsizetype MaxOutputBytes = 1024 * 1024;

    // The runner a process uses unless a test set its own.
    static std::shared_ptr<ScriptRunner> Make() { return std::make_shared<OsaScriptRunner>(); }

    explicit OsaScriptRunner(int timeoutMs = TimeoutMs)
        : m_timeoutMs(timeoutMs)
    {
    }
    Result Run(const QString &source) override;

private:
    int m_timeoutMs;
};

} // namespace Qel

/*
 * Runs a script by feeding it to a child osascript process and blocking until that ends or its
 * time runs out. Run() starts the child in its own process group, writes the script, then
 * alternates between draining standard error and waiting, and finally turns the exit into a
 * Result: {true, reason} for a failure, an empty one for exit status 0.
 */
#include "platform/scripts/OsaScriptRunner.h"

#include "platform/SystemLog.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace Qel {

namespace {

// Ends the script and everything it started: it leads a process group of its own.
void endGroup(QProcess &process)
{
    const qint64 leader = process.processId();
    // The negative number addresses the whole group. The test matters because processId() is 0
    // when nothing runs, and kill(0) would signal the caller's own group.
    if (leader > 0)
        ::kill(-pid_t(leader), SIGKILL);
    process.kill();
    process.waitForFinished(1000);
}

} // namespace

ScriptRunner::Result OsaScriptRunner::Run(const QString &source)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("osascript"));
    if (program.isEmpty())
        return {true, QStringLiteral("the script runner (osascript) is not available")};
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    // waitForReadyRead() watches the current read channel, so this lets error output wake the loop
    // below.
    process.setReadChannel(QProcess::StandardError);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    // "-" reads the script from standard input, so its text is never an argument.
    process.start(program, {QStringLiteral("-")});
    if (!process.waitForStarted(m_timeoutMs))
        return {true, QStringLiteral("osascript could not be started: %1").arg(process.errorString())};
    process.write(source.toUtf8());
    // The end of input tells osascript that the script is complete.
    process.closeWriteChannel();

    // Standard error is read as it comes, and kept only up to the cap.
    QByteArray errors;
    bool cut = false;
    const auto drain = [&] {
        const QByteArray chunk = process.readAllStandardError();
        // With 1,048,000 bytes kept and a chunk of 1,000, room is 576: that much is appended and
        // cut becomes true. Later chunks are still read, then dropped, so they do not pile up in
        // the process's buffer.
        const qsizetype room = std::max<qsizetype>(0, MaxOutputBytes - errors.size());
        errors += chunk.first(std::min(room, chunk.size()));
        cut = cut || chunk.size() > room;
    };
    // Counted from after the start, which had a wait of the same length to itself.
    const QDeadlineTimer deadline(m_timeoutMs);
    for (;;) {
        drain();
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            endGroup(process);
            return {true, QStringLiteral("osascript did not finish within %1 ms").arg(m_timeoutMs)};
        }
        // Waits at most 200 ms at a time, so a silent script still has its state and deadline
        // checked again.
        process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 200)));
    }
    drain();
    if (cut)
        SystemLog::Write(QStringLiteral("osascript wrote more than %@ bytes on standard error; the rest was discarded"),
                         {QString::number(MaxOutputBytes)});
    // Checked before the exit code, which means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit)
        return {true, QStringLiteral("osascript crashed")};
    if (process.exitCode() != 0) {
        const QString why = QString::fromUtf8(errors).trimmed();
        return {true, why.isEmpty() ? QStringLiteral("osascript exited with status %1").arg(process.exitCode()) : why};
    }
    return {};
}

} // namespace Qel

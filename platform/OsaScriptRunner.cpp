/*
 * Runs a script by starting osascript, feeding it the text through standard input and waiting for
 * it to end. Each failure returns at once a failed Result that says why; a normal exit with status
 * 0 returns the default Result, which means success.
 */
#include "platform/OsaScriptRunner.h"

#include <QProcess>
#include <QStandardPaths>

namespace Qel {

ScriptRunner::Result OsaScriptRunner::Run(const QString &source)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("osascript"));
    if (program.isEmpty())
        return {true, QStringLiteral("the script runner (osascript) is not available")};
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    // "-" reads the script from standard input, so its text is never an argument.
    process.start(program, {QStringLiteral("-")});
    if (!process.waitForStarted(TimeoutMs))
        return {true, QStringLiteral("osascript could not be started: %1").arg(process.errorString())};
    process.write(source.toUtf8());
    // End of input marks the script as complete; osascript would otherwise wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(TimeoutMs)) {
        process.kill();
        // Gives the killed process up to a second to be reaped before `process` is destroyed.
        process.waitForFinished(1000);
        return {true, QStringLiteral("osascript did not finish within %1 s").arg(TimeoutMs / 1000)};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {true, QStringLiteral("osascript crashed")};
    if (process.exitCode() != 0) {
        const QString why = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return {true, why.isEmpty() ? QStringLiteral("osascript exited with status %1").arg(process.exitCode()) : why};
    }
    return {};
}

} // namespace Qel

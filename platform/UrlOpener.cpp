#include "platform/UrlOpener.h"

#include "platform/DesktopModule.h"
#include "platform/ModuleLoader.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace Qel {

namespace {

// A started opener that has not failed by then has handed the URL on (a browser
// started by BROWSER may stay in the foreground until the user closes it).
constexpr int OpenerWaitMs = 5000;

bool onRealDisplay()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || !app->inherits("QGuiApplication"))
        return false;
    const QString platform = app->property("platformName").toString();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Runs `arguments` (program first) and reports whether it took the URL.
UrlOpener::Result run(QStringList arguments)
{
    const QString program = QStandardPaths::findExecutable(arguments.takeFirst());
    if (program.isEmpty())
        return {false, {}};
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(OpenerWaitMs)) {
        delete process;
        return {false, QStringLiteral("%1 could not be started").arg(program)};
    }
    if (!process->waitForFinished(OpenerWaitMs)) {
        // Still running, so it has the URL; deleting the QProcess would kill what may
        // be the user's browser, so it is left to run on its own.
        return {true, program};
    }
    const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    const int code = process->exitCode();
    delete process;
    if (ok)
        return {true, program};
    return {false, QStringLiteral("%1 exited with status %2").arg(program).arg(code)};
}

} // namespace

UrlOpener::Result UrlOpener::Open(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return {false, QStringLiteral("not an address: %1").arg(url.toString())};
    if (onRealDisplay()) {
        if (auto *desktop = qobject_cast<DesktopModule *>(ModuleLoader::Shared().moduleProviding(QStringLiteral("desktop"))))
            return desktop->OpenUrl(url) ? Result{true, QStringLiteral("the desktop")}
                                         : Result{false, QStringLiteral("no application opens %1 links").arg(url.scheme())};
    }

    const QString address = QString::fromUtf8(url.toEncoded());
    const QString scheme = url.scheme().toLower();
    QString why;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        for (const QString &command : qEnvironmentVariable("BROWSER").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            QStringList arguments = QProcess::splitCommand(command);
            if (arguments.isEmpty())
                continue;
            bool placed = false;
            for (qsizetype i = 1; i < arguments.size(); ++i) {
                if (arguments[i].contains(QLatin1String("%s"))) {
                    arguments[i].replace(QLatin1String("%s"), address);
                    placed = true;
                }
            }
            if (!placed)
                arguments.append(address);
            const Result result = run(arguments);
            if (result.opened)
                return result;
            if (!result.detail.isEmpty())
                why = result.detail;
        }
    }
    const Result result = run({QStringLiteral("xdg-open"), address});
    if (result.opened)
        return result;
    if (!result.detail.isEmpty())
        why = result.detail;
    return {false, why.isEmpty() ? QStringLiteral("no opener (xdg-open) is installed") : why};
}

} // namespace Qel

#include "host/Commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The command line prints its own clear lines; Qt's platform chatter stays out of them.
void quietQt(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "qel: %s\n", message.toLocal8Bit().constData());
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Qel::Host::AppKind kind = Qel::Host::AppKindFor(arguments);

    // A window needs a display; building views offscreen or opening a URL does not.
    std::vector<char *> args(argv, argv + argc);
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    if ((kind == Qel::Host::AppKind::GuiOffscreen || kind == Qel::Host::AppKind::Gui) && !hasDisplay()) {
        args.push_back(platform);
        args.push_back(offscreen);
    }
    if (kind == Qel::Host::AppKind::Widgets && !hasDisplay()) {
        std::fputs("qel: the settings window needs a display (DISPLAY or WAYLAND_DISPLAY is not set)\n", stderr);
        return 1;
    }
    if (kind != Qel::Host::AppKind::Widgets)
        qInstallMessageHandler(quietQt);
    int count = int(args.size());
    args.push_back(nullptr);

    std::unique_ptr<QCoreApplication> app;
    if (kind == Qel::Host::AppKind::Core)
        app = std::make_unique<QCoreApplication>(count, args.data());
    else
        app = std::make_unique<QApplication>(count, args.data());

    const int status = Qel::Host::RunCommand(arguments);
    std::fflush(stdout);
    std::fflush(stderr);
    // Work a time-out left on the handler's queue must not run into static teardown.
    std::_Exit(status);
}

#include "host/Commands.h"
#include "host/HostPart.h"
#include "core/QelIntegrationsHandler.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/DisplayProbe.h"
#include "platform/Services.h"
#include "platform/ProcessArguments.h"
#include "platform/ProcessTuning.h"
#include "platform/Terminal.h"

#include <QCoreApplication>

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

} // namespace

int main(int argc, char **argv)
{
    Qel::ProcessTuning::GrowHeapsInLargeSteps();
    Qel::Terminal::OpenMissingStandardStreams();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Qel::Host::AppKind kind = Qel::Host::AppKindFor(arguments);
    // The library sees "-BETA" only where qel takes it as the flag, not as an option's value.
    Qel::ProcessArguments::SetForHost(Qel::Host::HostBetaMode(arguments) ? QStringList{"qel", "-BETA"}
                                                                          : QStringList{"qel"});
    // A hung server must not hold back a caller's name from another source.
    Qel::QelIntegrationsHandler::SetHostQueues(Qel::QelIntegrationsHandler::Queues::PerType);

    // Only the settings window needs a display. Every other command builds its views
    // offscreen and opens URLs through the desktop's opener, so a display that is
    // missing or gone (an ssh session whose forwarding died) cannot stop it.
    std::vector<char *> args(argv, argv + argc);
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    if (kind == Qel::Host::AppKind::GuiOffscreen || kind == Qel::Host::AppKind::Gui) {
        args.push_back(platform);
        args.push_back(offscreen);
    }
    QByteArray shown;
    Qel::Host::AppKind made = kind;
    if (kind == Qel::Host::AppKind::Widgets) {
        QString why;
        const std::optional<QString> usable = Qel::DisplayProbe::Platform(&why);
        if (!usable) {
            // The command still reads its arguments, so that a wrong one is said first.
            Qel::Host::SetWindowsUnavailable(why);
            made = Qel::Host::AppKind::Core;
        } else {
            // Qt takes the platform that was found to work, not its own first guess.
            shown = usable->toUtf8();
            if (!shown.isEmpty()) {
                args.push_back(platform);
                args.push_back(shown.data());
            }
        }
    }
    if (made != Qel::Host::AppKind::Widgets)
        qInstallMessageHandler(quietQt);
    int count = int(args.size());
    args.push_back(nullptr);

    // Qt Widgets and Gui come with the window part, loaded only for the commands that
    // build views or windows.
    std::unique_ptr<QCoreApplication> app;
    if (made == Qel::Host::AppKind::Core) {
        app = std::make_unique<QCoreApplication>(count, args.data());
    } else {
        QString why;
        Qel::Host::HostPart *window = Qel::Host::LoadHostPart(QStringLiteral("window"), &why);
        if (window)
            app.reset(window->MakeApplication(count, args.data()));
        if (!app) {
            std::fprintf(stderr, "qel: this command needs qel's window part, which %s\n", why.toLocal8Bit().constData());
            return 1;
        }
    }

    const int status = Qel::Host::RunCommand(arguments);
    std::fflush(stdout);
    std::fflush(stderr);
    // The address book's index, written beside the answer, is finished by a child
    // process of its own: the answer is out, and nobody waits for the index.
    if (const auto services = Qel::Services::current(); services && services->addressBook)
        services->addressBook->handOffWriting();
    // Work a time-out left on the handler's queue must not run into static teardown.
    std::_Exit(status);
}

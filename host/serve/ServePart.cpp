/*
 * Runs the serve command from its arguments to the exit code. It works out which softphone to
 * follow, builds the notifier, the service and the bridge, puts the object and then the name on
 * the session bus, and stays in the event loop until a signal or the loss of the bus ends it.
 * Softphone events go from the follower to the bridge, which uses the service for look-ups and the
 * notifier for display. A watcher object living beside the loop carries configuration edits into
 * the running services.
 */
#include "host/CommandSupport.h"
#include "host/HostPart.h"
#include "host/Profile.h"

#include "host/serve/BaresipFollower.h"
#include "host/serve/CallNotifier.h"
#include "host/serve/QelService.h"
#include "host/serve/SoftphoneBridge.h"

#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <QTimer>

namespace Qel::Host {

namespace Serving {

// Reads the installation configuration again when one of its files changes, and
// applies what a running service can: the address book's folder and the region of
// numbers. Editors replace files, so the files' folders are watched too.
class ConfigurationWatch : public QObject
{
public:
    // Both signals only restart the timer, so a burst of changes ends in one apply, 300 ms after
    // the last of them.
    ConfigurationWatch()
    {
        m_settle.setSingleShot(true);
        m_settle.setInterval(300);
        connect(&m_settle, &QTimer::timeout, this, &ConfigurationWatch::apply);
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(); });
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
        watch();
    }

private:
    // Can be called repeatedly: paths already watched are skipped. The repeat matters because
    // QFileSystemWatcher drops a file once it is removed or renamed, which is how many editors
    // save.
    void watch()
    {
        for (const QString &file : ConfigurationFiles()) {
            const QFileInfo info(file);
            if (info.exists() && !m_watcher.files().contains(info.absoluteFilePath()))
                m_watcher.addPath(info.absoluteFilePath());
            // The folder is watched even when the file does not exist, so creating it later is
            // noticed as well.
            if (info.absoluteDir().exists() && !m_watcher.directories().contains(info.absolutePath()))
                m_watcher.addPath(info.absolutePath());
        }
    }
    void apply()
    {
        // Watching comes before reading, so a file replaced again after the read still raises a
        // change.
        watch();
        const InstallationConfig fresh = ReadConfiguration();
        const std::shared_ptr<Services> services = Services::current();
        // Compared with the source applied last, so an edit elsewhere in the configuration does
        // not set the address book up again.
        if (const Services::AddressBookSource source = Services::AddressBookSourceOf(fresh);
            services->addressBook && source != m_source) {
            m_source = source;
            Services::ConfigureAddressBook(*services->addressBook, source);
            SystemLog::Write(QStringLiteral("qel serve: the address book now reads %@"), {source.label()});
        }
        // Here the comparison is with the live value. The rest of the fresh configuration is
        // dropped when this method returns.
        if (services->numbersRegion() != fresh.numbersRegion) {
            services->setNumbersRegion(fresh.numbersRegion);
            SystemLog::Write(QStringLiteral("qel serve: numbers without a country code are now read as %@"),
                             {fresh.numbersRegion.isEmpty() ? QStringLiteral("no region's") : fresh.numbersRegion});
        }
    }

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    Services::AddressBookSource m_source = Services::AddressBookSourceOf(Services::current()->config);
};

// Must run on the main thread with the application object already made. Bad arguments or a failed
// bus set-up return before the event loop starts.
int serve(Parsed &p)
{
    if (!p.positional.isEmpty())
        return usage(QStringLiteral("serve takes no arguments"));
    // The option wins over the configuration even when its value is empty, so an empty --baresip
    // turns following off.
    QString ctrl = p.parser.isSet(QStringLiteral("baresip")) ? p.parser.value(QStringLiteral("baresip"))
                                                              : Services::current()->config.baresipCtrl;
    QString ctrlHost;
    quint16 ctrlPort = 0;
    if (!ctrl.isEmpty()) {
        // The brackets are optional and left out of the capture: "[::1]:4444" gives host "::1" and
        // port 4444.
        static const QRegularExpression form(QStringLiteral("^\\[?([^\\]]+)\\]?:(\\d{1,5})$"));
        const QRegularExpressionMatch m = form.match(ctrl);
        const uint port = m.hasMatch() ? m.captured(2).toUInt() : 0;
        // Five digits can exceed a port, so "localhost:70000" matches the pattern and is refused
        // here. Text that does not match has port 0 and is refused the same way.
        if (port == 0 || port > 65535)
            return usage(QStringLiteral("--baresip takes HOST:PORT (baresip's ctrl_tcp_listen), not \"%1\"").arg(ctrl));
        ctrlHost = m.captured(1);
        ctrlPort = quint16(port);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return failure(QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
    // The service outlives this function on purpose: tasks still on the handler's
    // queue at exit may deliver to it until the process ends.
    CallNotifier *notifier = p.parser.isSet(QStringLiteral("no-notify")) ? nullptr : new CallNotifier(bus);
    // A service has no window for the library's alerts: they become notifications
    // (from whichever thread raises them), or stay in the log.
    Services::current()->alert = [notifier](const QString &title, const QString &message) {
        // Logged first, so the alert is kept even without a notifier. The queued call copies both
        // texts and runs in the notifier's thread.
        SystemLog::Write(QStringLiteral("qel serve: %@: %@"), {title, message});
        if (notifier)
            QMetaObject::invokeMethod(notifier, [notifier, title, message] { notifier->alert(title, message); },
                                      Qt::QueuedConnection);
    };
    auto *service = new QelService(bus);
    auto *softphone = new SoftphoneBridge(service, notifier, service);
    // The object goes on the bus before the name, so a client that sees the name appear finds the
    // object there. Only scriptable slots and signals are exported, which keeps contactsAdded,
    // nameLost and onNameLost off the bus.
    if (!bus.registerObject(QLatin1String(QelService::ObjectPath), service,
                            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals
                                | QDBusConnection::ExportAllProperties))
        return failure(QStringLiteral("the service object could not be put on the bus: %1").arg(bus.lastError().message()));
    // Without queueing, a second instance gets its answer at once instead of waiting for the name,
    // and a running one cannot be replaced.
    const auto owned = bus.interface()->registerService(QLatin1String(QelService::ServiceName),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered)
        return failure(QStringLiteral("%1 is already owned on this bus (another qel serve?)").arg(QelService::ServiceName));
    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameLost"), service, SLOT(onNameLost(QString)));
    QObject::connect(service, &QelService::nameLost, qApp, [] {
        SystemLog::Write(QStringLiteral("qel serve: the bus name %@ was lost; ending"), {QLatin1String(QelService::ServiceName)});
        QCoreApplication::exit(1);
    });

    // A bus that went away took the name with it: the service ends too.
    QTimer busWatch;
    // A bus that is gone can send no NameLost, so the connection itself is checked once a second.
    QObject::connect(&busWatch, &QTimer::timeout, qApp, [&bus] {
        if (bus.isConnected())
            return;
        SystemLog::Write(QStringLiteral("qel serve: the session bus went away; ending"));
        QCoreApplication::exit(1);
    });
    busWatch.start(1000);

    // This, the timer and the signal watcher are locals: they work while exec runs and are
    // destroyed when serve returns.
    ConfigurationWatch configuration;

    TerminationSignals termination;
    // A requested end exits with 0, while a lost name or bus exits with 1.
    QObject::connect(&termination, &TerminationSignals::received, qApp, [](int) { QCoreApplication::exit(0); });

    // The port is still 0 when no softphone was given; the service then runs without a follower.
    if (ctrlPort) {
        auto *follower = new BaresipFollower(ctrlHost, ctrlPort, softphone);
        QObject::connect(follower, &BaresipFollower::incomingCall, softphone, &SoftphoneBridge::onIncomingCall);
        QObject::connect(follower, &BaresipFollower::outgoingCall, softphone, &SoftphoneBridge::onOutgoingCall);
        QObject::connect(follower, &BaresipFollower::callEstablished, softphone, &SoftphoneBridge::onCallEstablished);
        QObject::connect(follower, &BaresipFollower::callClosed, softphone, &SoftphoneBridge::onCallClosed);
        QObject::connect(follower, &BaresipFollower::connectionChanged, softphone, &SoftphoneBridge::onSoftphoneConnection);
        // Started only after the connections are made, so that no early call event is missed.
        follower->start();
    }
    err(QStringLiteral("qel: serving %1 on the session bus%2\n")
            .arg(QLatin1String(QelService::ServiceName),
                 ctrlPort ? QStringLiteral(", following baresip at %1").arg(ctrl) : QString()));
    return QCoreApplication::exec();
}

} // namespace Serving

// qel serve, with Qt D-Bus and Qt Network.
class ServePart : public QObject, public HostPart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.HostPart/1" FILE "serve_part.json")
    Q_INTERFACES(Qel::Host::HostPart)

public:
    int RunCommand(const QString &command, Parsed &p) override
    {
        if (command == QLatin1String("serve"))
            return Serving::serve(p);
        return usage(QStringLiteral("the serve part has no command %1").arg(command));
    }
};

} // namespace Qel::Host

#include "ServePart.moc"

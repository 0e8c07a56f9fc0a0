// What a hung CRM server costs the address book beside it, in whole `qel` processes:
// two profiles over the same 10,000 one-card files, one with a SugarCRM instance whose
// server takes the connection and never answers (listed before the address book), one
// with the address book alone. Side by side:
//  - `qel serve`: the time from a second caller's LookupNumber to the address book's
//    ContactsDelivered signal, a moment after a first caller whose CRM search hangs;
//  - `qel lookup --first`: whole processes, interleaved in pairs.
// Runs on a private session bus with a keyring of its own (the CRM's password).

#include "GeneratedCards.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString Service = QStringLiteral("org.qelintegration.Qel");
const QString Path = QStringLiteral("/org/qelintegration/Qel");
const QString Interface = QStringLiteral("org.qelintegration.Qel1");
constexpr int People = 10000;
// Two people of the generated book, written as a caller would send them.
const QString FirstCaller = QStringLiteral("+4477001003999");
const QString Caller = QStringLiteral("+4477001004998");

struct Rig
{
    QTemporaryDir dir;
    int hungServer = -1; // listens, never accepts: the kernel takes the connections
    quint16 hungPort = 0;
    QString hung, bookOnly; // the two profiles
};
Rig *rig = nullptr;

int runQel(const QString &profile, const QStringList &arguments, const QByteArray &input = {}, QString *out = nullptr)
{
    QProcess qel;
    qel.start(QStringLiteral(QEL_BINARY), QStringList{"--profile", profile, "--quiet"} + arguments);
    qel.write(input);
    qel.closeWriteChannel();
    if (!qel.waitForFinished(30000))
        return -1;
    if (out)
        *out = QString::fromUtf8(qel.readAllStandardOutput());
    return qel.exitCode();
}

bool setUp()
{
    rig = new Rig;
    rig->hungServer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(rig->hungServer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(rig->hungServer, 1024) != 0
        || ::getsockname(rig->hungServer, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    rig->hungPort = ntohs(address.sin_port);

    rig->hung = rig->dir.filePath("hung");
    rig->bookOnly = rig->dir.filePath("book");
    for (const QString &profile : {rig->hung, rig->bookOnly}) {
        if (!Qel::Bench::WriteGeneratedFolder(profile + "/addressbook", People))
            return false;
    }
    QString crm;
    if (runQel(rig->hung, {"add", "SugarCRM", "--name", "Hung CRM"}, {}, &crm) != 0)
        return false;
    crm = crm.trimmed();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(rig->hungPort);
    if (runQel(rig->hung, {"set", crm, "QelIntegrationUsername=ann", "QelIntegrationURL=" + url}) != 0)
        return false;
    if (runQel(rig->hung, {"set", crm, "--secret", "QelIntegrationPassword"}, "pw\n") != 0) {
        std::fprintf(stderr, "bench_slow_source: the keyring took no password\n");
        return false;
    }
    for (const QString &profile : {rig->hung, rig->bookOnly}) {
        if (runQel(profile, {"add", "OS X Contacts"}) != 0)
            return false;
        QString name;
        runQel(profile, {"lookup", Caller, "--first", "--name-only"}, {}, &name); // the index is warm from here on
        if (name.trimmed().isEmpty()) {
            std::fprintf(stderr, "bench_slow_source: qel lookup found nobody in %s\n", qPrintable(profile));
            return false;
        }
    }
    return true;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// Hears ContactsDelivered: when each request's address-book delivery came.
class Deliveries : public QObject
{
    Q_OBJECT
public:
    QElapsedTimer clock;
    QHash<QString, qint64> bookAt; // request: ns on the clock
    QEventLoop *waiting = nullptr;
public slots:
    void onDelivered(const QDBusMessage &message)
    {
        if (message.arguments().value(1).toString() != QLatin1String("OS X Contacts"))
            return;
        bookAt.insert(message.arguments().value(0).toString(), clock.nsecsElapsed());
        if (waiting)
            waiting->quit();
    }
};

// Median ms from a second caller's LookupNumber to its address-book delivery, with
// `profile` served; negative when the service failed.
double secondCallerMs(const QString &profile, int calls)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QProcess serve;
    serve.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serve.start(QStringLiteral(QEL_BINARY), {"--profile", profile, "--quiet", "serve", "--no-notify"});
    QElapsedTimer up;
    up.start();
    while (up.elapsed() < 20000 && !bus.interface()->isServiceRegistered(Service))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Deliveries deliveries;
    deliveries.clock.start();
    bus.connect(Service, Path, Interface, "ContactsDelivered", &deliveries, SLOT(onDelivered(QDBusMessage)));
    const auto lookup = [&](const QString &number) {
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "LookupNumber");
        call << number;
        return bus.call(call, QDBus::Block, 10000).arguments().value(0).toString();
    };
    std::vector<double> samples;
    for (int i = 0; i < calls + 1; ++i) {
        lookup(FirstCaller); // its CRM search hangs, where there is a CRM
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
        const qint64 asked = deliveries.clock.nsecsElapsed();
        const QString request = lookup(Caller);
        QEventLoop wait;
        QTimer::singleShot(40000, &wait, &QEventLoop::quit);
        deliveries.waiting = &wait;
        if (!deliveries.bookAt.contains(request))
            wait.exec();
        deliveries.waiting = nullptr;
        if (!deliveries.bookAt.contains(request))
            return -1;
        if (i > 0) // the first is the service's warm-up
            samples.push_back(double(deliveries.bookAt.value(request) - asked) / 1e6);
    }
    serve.terminate();
    serve.waitForFinished(5000);
    return median(samples);
}

void BM_ServeSecondCallerBesideAHungCrm(benchmark::State &state)
{
    for (auto _ : state) {
        const double hung = secondCallerMs(rig->hung, 30);
        const double alone = secondCallerMs(rig->bookOnly, 30);
        if (hung < 0 || alone < 0) {
            state.SkipWithError("a second caller's address-book delivery did not come");
            return;
        }
        state.counters["with_hung_crm_ms"] = hung;
        state.counters["book_alone_ms"] = alone;
        state.counters["ratio"] = hung / alone;
    }
}
BENCHMARK(BM_ServeSecondCallerBesideAHungCrm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LookupFirstBesideAHungCrm(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<double> hung, alone;
        for (int pair = 0; pair < 20; ++pair) {
            for (const bool withCrm : {true, false}) {
                QElapsedTimer clock;
                clock.start();
                QString name;
                runQel(withCrm ? rig->hung : rig->bookOnly, {"lookup", Caller, "--first", "--name-only"}, {}, &name);
                const double ms = double(clock.nsecsElapsed()) / 1e6;
                if (name.trimmed().isEmpty()) {
                    state.SkipWithError("qel lookup --first named nobody");
                    return;
                }
                (withCrm ? hung : alone).push_back(ms);
            }
        }
        state.counters["with_hung_crm_ms"] = median(hung);
        state.counters["book_alone_ms"] = median(alone);
        state.counters["ratio"] = median(hung) / median(alone);
    }
}
BENCHMARK(BM_LookupFirstBesideAHungCrm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // A private bus and keyring of their own, in a home of their own: nothing of the
    // user's session is touched.
    if (qEnvironmentVariableIsEmpty("QEL_BENCH_PRIVATE_BUS")) {
        char home[] = "/tmp/qel-bench-XXXXXX";
        if (!::mkdtemp(home)) {
            std::perror("mkdtemp");
            return 1;
        }
        ::setenv("QEL_BENCH_PRIVATE_BUS", "1", 1);
        ::setenv("HOME", home, 1);
        for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::unsetenv(variable);
        ::setenv("XDG_RUNTIME_DIR", home, 1);
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"),
                                 const_cast<char *>("sh"), const_cast<char *>("-c"),
                                 const_cast<char *>("eval \"$(printf bench | gnome-keyring-daemon --replace --unlock "
                                                    "--components=secrets 2>/dev/null)\"; export GNOME_KEYRING_CONTROL; "
                                                    "exec \"$0\" \"$@\"")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_slow_source: the profiles could not be made\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ::close(rig->hungServer);
    return 0;
}

#include "bench_slow_source.moc"

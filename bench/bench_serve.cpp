// What `qel serve` costs a softphone user, over an address book of 10,000 one-card
// files: a LookupNumberSync round trip from this (another) process, the time from
// baresip's CALL_INCOMING to the Notify call (this process stands in for baresip's
// ctrl_tcp socket and for the notification service), and beside them a whole `qel
// lookup` process of the same number. Runs on a private session bus of its own.

#include "GeneratedCards.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QSet>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

const QString Service = QStringLiteral("org.qelintegration.Qel");
constexpr int People = 10000;
// A person of the generated book (number 4998, whose card has "+44 7700 1004998"),
// written as a softphone delivers it.
const QString Caller = QStringLiteral("+4477001004998");

// Notify runs on this process's main thread and only while it handles events, so a benchmark has
// to run an event loop or processEvents before the counts can move.
class NotificationStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    int shown = 0;
    int raised = 0; // new ones, not updates in place
    QEventLoop *waiting = nullptr; // quit when a notification comes
public slots:
    uint Notify(const QString &, uint replaces, const QString &, const QString &, const QString &, const QStringList &,
                const QVariantMap &, int)
    {
        ++shown;
        raised += replaces == 0 ? 1 : 0;
        if (waiting)
            waiting->quit();
        // shown was raised above, so the first id is 1. An id of 0 would read as "replaces
        // nothing" when handed back in a later call.
        return uint(shown);
    }
};

struct Rig
{
    QTemporaryDir dir;
    QTcpServer baresip;
    QTcpSocket *line = nullptr;
    QProcess serve;
    NotificationStandIn notifications;
};

Rig *rig = nullptr;

QByteArray netstring(const QByteArray &json)
{
    // The length counts the bytes of the JSON alone, without the colon and the comma: {"a":1}
    // becomes 7:{"a":1}, on the wire.
    return QByteArray::number(json.size()) + ':' + json + ',';
}

// The order matters: the cards, the notification service and the listening port must exist before
// serve starts, as serve gets the port on its command line.
bool setUp()
{
    rig = new Rig;
    const QString profile = rig->dir.filePath("profile");
    if (!Qel::Bench::WriteGeneratedFolder(profile + "/addressbook", People))
        return false;
    QProcess add;
    add.start(QStringLiteral(QEL_BINARY), {"--profile", profile, "--quiet", "add", "OS X Contacts"});
    if (!add.waitForFinished(30000) || add.exitCode() != 0)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject("/org/freedesktop/Notifications", &rig->notifications, QDBusConnection::ExportAllSlots);
    bus.registerService("org.freedesktop.Notifications");
    // Without a port argument the system picks a free one, which serverPort() gives back below.
    rig->baresip.listen(QHostAddress::LocalHost);
    rig->serve.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    rig->serve.start(QStringLiteral(QEL_BINARY), {"--profile", profile, "--quiet", "serve", "--baresip",
                                                  QStringLiteral("127.0.0.1:%1").arg(rig->baresip.serverPort())});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && !(bus.interface()->isServiceRegistered(Service) && rig->line)) {
        // The server notices a new connection only while events are handled; a plain sleep here
        // would leave line null until the timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (rig->baresip.hasPendingConnections())
            rig->line = rig->baresip.nextPendingConnection();
    }
    return rig->line != nullptr;
}

// Returns the whole message, so a caller can tell an error reply from an answer. The calling
// thread blocks for up to 10 seconds and handles no events meanwhile.
QDBusMessage lookupSync(const QString &number)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, "/org/qelintegration/Qel", "org.qelintegration.Qel1",
                                                       "LookupNumberSync");
    call << number << 5000u;
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

void BM_LookupNumberSyncRoundTrip(benchmark::State &state)
{
    lookupSync(Caller); // the index is warm from here on
    for (auto _ : state) {
        const QDBusMessage reply = lookupSync(Caller);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError("LookupNumberSync failed");
            return;
        }
    }
}
BENCHMARK(BM_LookupNumberSyncRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_IncomingCallToNotify(benchmark::State &state)
{
    std::vector<double> samples;
    int call = 0;
    for (auto _ : state) {
        const int before = rig->notifications.shown;
        const QByteArray id = "bench-" + QByteArray::number(++call);
        const QByteArray incoming = R"({"event":true,"type":"CALL_INCOMING","class":"call","direction":"incoming",)"
                                    R"("peeruri":"sip:)" + Caller.toUtf8() + R"(@127.0.0.1:5060","id":")" + id + "\"}";
        QElapsedTimer clock;
        clock.start();
        QEventLoop wait;
        // Ends the wait when no notification comes; the iteration then shows up as a sample of
        // about 5,000 ms instead of hanging the run.
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        rig->notifications.waiting = &wait;
        rig->line->write(netstring(incoming));
        // No event loop is running yet, so without the flush the bytes would stay in the socket's
        // buffer until one starts.
        rig->line->flush();
        // A quit that comes before exec() has no effect, so the loop is entered only if the
        // notification has not been counted yet.
        if (rig->notifications.shown == before)
            wait.exec();
        // The loop is a local of this iteration; a later Notify would otherwise call quit on a
        // destroyed object.
        rig->notifications.waiting = nullptr;
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        // Ends the call again after the time is taken, so that open calls do not pile up in the
        // service from one iteration to the next.
        const QByteArray closed = R"({"event":true,"type":"CALL_CLOSED","class":"call","direction":"incoming","id":")" + id + "\"}";
        rig->line->write(netstring(closed));
        rig->line->flush();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    // With 50 samples, 50 * 95 / 100 gives index 47; min keeps the index inside the vector.
    state.counters["p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}
BENCHMARK(BM_IncomingCallToNotify)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

// /proc's view of the service: resident kB and open descriptors.
qint64 residentKB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line reads like "VmRSS:   12345 kB": the first six characters are the label, and the
    // first word after trimming is the number, 12345.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
qsizetype openDescriptors(qint64 pid)
{
    // The entries are links, many of them to sockets and pipes that have no path; QDir::System is
    // what makes QDir list such dangling links too.
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

// 100,000 look-ups while a writer adds, rewrites and removes cards at 50 files a
// second: memory after the warm-up, descriptors, and every card left is found.
void BM_SoakLookupsWhileCardsChange(benchmark::State &state)
{
    const qint64 pid = rig->serve.processId();
    const QString folder = rig->dir.filePath("profile/addressbook");
    for (int i = 0; i < 2000; ++i)
        lookupSync(Caller); // warm-up
    const qint64 startKB = residentKB(pid);
    const qsizetype startFds = openDescriptors(pid);
    // The added cards that should exist at this moment, by number; the check after the loop relies
    // on it matching the folder.
    QSet<int> present;
    int written = 0;
    int lookups = 0;
    for (auto _ : state) {
        QElapsedTimer writer;
        writer.start();
        for (lookups = 0; lookups < 100000; ++lookups) {
            lookupSync(Caller);
            // The look-up loop does the writing itself, between two calls and at most once per 20
            // ms, which gives the 50 changes a second. With Arg 0 this branch is not entered.
            if (state.range(0) && writer.elapsed() >= 20) {
                writer.restart();
                const int n = ++written;
                const int kind = n % 3;
                // Every third change removes a card and the others write a new one: n = 1 writes
                // 10001, n = 2 removes it, n = 3 writes 10003 and n = 4 writes 10004. Of three
                // changes one card is left, so the set grows slowly.
                const int target = kind == 2 && !present.isEmpty() ? *present.begin() : People + n;
                const QString file = folder + QStringLiteral("/soak%1.vcf").arg(target);
                if (kind == 2 && present.contains(target)) {
                    QFile::remove(file);
                    present.remove(target);
                } else {
                    QFile out(file);
                    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
                    out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:soak" + QByteArray::number(target) + "\r\nN:Soak;Card;;;\r\n"
                              "TEL:+49 89 " + QByteArray::number(5000000 + target) + "\r\nEND:VCARD\r\n");
                    present.insert(target);
                }
            }
        }
    }
    int missing = 0;
    // Asks for each card in the caller's form: card 10003, written as "+49 89 5010003", is looked
    // up as +49895010003. as_const keeps the loop from detaching the set.
    for (const int target : std::as_const(present)) {
        const QDBusMessage reply = lookupSync(QStringLiteral("+4989%1").arg(5000000 + target));
        QList<QVariantMap> contacts;
        reply.arguments().value(0).value<QDBusArgument>() >> contacts;
        missing += contacts.isEmpty() ? 1 : 0;
    }
    state.counters["lookups"] = lookups;
    state.counters["file_changes"] = written;
    state.counters["rss_growth_kB"] = double(residentKB(pid) - startKB);
    state.counters["fd_change"] = double(openDescriptors(pid) - startFds);
    state.counters["cards_left"] = double(present.size());
    state.counters["cards_not_found"] = missing;
}
// Arg 0: the look-ups alone, to tell the writer's share apart.
BENCHMARK(BM_SoakLookupsWhileCardsChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The CPU ticks the process has spent (utime + stime); -1 when it cannot be read.
long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may contain spaces, so splitting starts after the
    // last closing one. Index 0 is then the state, the third field of the line, which puts utime
    // (field 14) at index 11 and stime at 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// CPU seconds the service spends while nobody asks anything (no lamp here: the real
// HID manager watches for one), over ten seconds of the benchmark's idle wait.
void BM_IdleCpu(benchmark::State &state)
{
    const qint64 pid = rig->serve.processId();
    for (auto _ : state) {
        const long long before = cpuTicks(pid);
        QEventLoop idle; // asleep: this process takes no core from the service
        QTimer::singleShot(10000, &idle, &QEventLoop::quit);
        idle.exec();
        // Ticks become milliseconds through the system's tick rate: at 100 ticks a second, 5 ticks
        // are 50 ms.
        state.counters["cpu_ms_per_10s"] = double(cpuTicks(pid) - before) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
}
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 50 clients at once, each with 100 LookupNumberSync calls one after the other: every
// answer must name the caller (an empty one would be silent data loss), a busy
// refusal is counted apart, and the service's memory after the run.
void BM_ManyClients(benchmark::State &state)
{
    constexpr int Clients = 50;
    constexpr int Calls = 100;
    const qint64 pid = rig->serve.processId();
    const qint64 startKB = residentKB(pid);
    std::vector<double> samples;
    int empties = 0, busy = 0, errors = 0;
    for (auto _ : state) {
        std::vector<QDBusConnection> connections;
        // Each name opens a connection of its own, so the service sees 50 separate callers;
        // sessionBus() would give the same shared one every time.
        for (int client = 0; client < Clients; ++client)
            connections.push_back(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client-%1").arg(client)));
        int running = Clients;
        QEventLoop all;
        // Sends one call and, once it is answered, calls itself with one fewer left, so a client
        // has a single call under way at a time. At 0 the client is done, and the last one to
        // finish quits the loop. By then all 50 * 100 = 5,000 callbacks have run, so none is left
        // to use the locals captured by reference.
        std::function<void(int, int)> next = [&](int client, int left) {
            if (left == 0) {
                if (--running == 0)
                    all.quit();
                return;
            }
            QDBusMessage call = QDBusMessage::createMethodCall(Service, "/org/qelintegration/Qel", "org.qelintegration.Qel1",
                                                               "LookupNumberSync");
            call << Caller << 5000u;
            auto *clock = new QElapsedTimer;
            clock->start();
            auto *watcher = new QDBusPendingCallWatcher(connections[size_t(client)].asyncCall(call, 10000));
            // client and left are captured by value because the call that made them has returned
            // when the reply arrives. A call that times out also finishes, with an error reply, so
            // the chain goes on.
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, watcher, clock, client, left] {
                samples.push_back(double(clock->nsecsElapsed()) / 1e6);
                delete clock;
                const QDBusMessage reply = watcher->reply();
                // Deleted later, because the watcher is still emitting the signal that runs this
                // code.
                watcher->deleteLater();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    (reply.errorName().endsWith(QLatin1String("Busy")) ? busy : errors) += 1;
                } else {
                    QList<QVariantMap> contacts;
                    reply.arguments().value(0).value<QDBusArgument>() >> contacts;
                    empties += contacts.isEmpty() ? 1 : 0;
                }
                next(client, left - 1);
            });
        };
        for (int client = 0; client < Clients; ++client)
            next(client, Calls);
        // Replies are handled only in here, so every client has sent its first call before any
        // answer is processed.
        all.exec();
        // Takes the name out of Qt's list; the connection itself closes when its last copy goes,
        // with the vector at the end of the iteration.
        for (int client = 0; client < Clients; ++client)
            QDBusConnection::disconnectFromBus(QStringLiteral("client-%1").arg(client));
    }
    std::sort(samples.begin(), samples.end());
    state.counters["silent_empties"] = empties;
    state.counters["busy"] = busy;
    state.counters["errors"] = errors;
    state.counters["median_ms"] = samples[samples.size() / 2];
    // Index 4,750 of the 5,000 sorted samples; refused and failed calls are among them.
    state.counters["p95_ms"] = samples[samples.size() * 95 / 100];
    state.counters["rss_growth_kB"] = double(residentKB(pid) - startKB);
}
BENCHMARK(BM_ManyClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Ten seconds of distinct incoming calls as fast as the line takes them (none closed):
// the new notifications raised, and the service's memory two seconds afterwards.
void BM_CallFlood(benchmark::State &state)
{
    const qint64 pid = rig->serve.processId();
    const qint64 startKB = residentKB(pid);
    // Earlier benchmarks have raised notifications too, so only the difference belongs to this
    // one.
    const int raisedBefore = rig->notifications.raised;
    int sent = 0;
    for (auto _ : state) {
        QElapsedTimer flood;
        flood.start();
        while (flood.elapsed() < 10000) {
            QByteArray burst;
            // The number part runs from 10000 to 18999 and starts again after 9,000 calls, always
            // with five digits, while the id never repeats.
            for (int i = 0; i < 100; ++i, ++sent)
                burst += netstring(R"({"event":true,"type":"CALL_INCOMING","class":"call","direction":"incoming",)"
                                   R"("peeruri":"sip:+44163210)" + QByteArray::number(10000 + sent % 9000) +
                                   R"(@127.0.0.1","id":"flood-)" + QByteArray::number(sent) + "\"}");
            rig->line->write(burst);
            // Blocks until the system has taken the whole burst, so a service that reads slowly
            // slows the sender down instead of filling this process's buffer.
            while (rig->line->bytesToWrite() > 0)
                rig->line->waitForBytesWritten(100);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        QEventLoop settle;
        QTimer::singleShot(2000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    state.counters["calls_sent"] = sent;
    state.counters["notifications_raised"] = rig->notifications.raised - raisedBefore;
    state.counters["rss_growth_kB"] = double(residentKB(pid) - startKB);
}
BENCHMARK(BM_CallFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Each iteration pays for a whole process, from its start to its exit, with nothing kept in memory
// from the one before.
void BM_QelLookupProcess(benchmark::State &state)
{
    const QString profile = rig->dir.filePath("profile");
    for (auto _ : state) {
        QProcess lookup;
        lookup.start(QStringLiteral(QEL_BINARY), {"--profile", profile, "--quiet", "lookup", Caller, "--name-only"});
        lookup.waitForFinished(30000);
    }
}
BENCHMARK(BM_QelLookupProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// baresip gone: the service's CPU over 30 s while it keeps looking for it. Last, as
// it closes the stand-in's port.
void BM_IdleCpuBaresipAbsent(benchmark::State &state)
{
    const qint64 pid = rig->serve.processId();
    // Dropping the connection alone would let serve connect again, so the listening port is closed
    // as well. The three seconds that follow keep the loss of the line itself out of the measured
    // time.
    rig->line->abort();
    rig->baresip.close();
    QEventLoop gone;
    QTimer::singleShot(3000, &gone, &QEventLoop::quit);
    gone.exec();
    for (auto _ : state) {
        const long long start = cpuTicks(pid);
        QEventLoop idle;
        QTimer::singleShot(30000, &idle, &QEventLoop::quit);
        idle.exec();
        // Raw ticks here, not milliseconds as in BM_IdleCpu.
        state.counters["cpu_ticks_per_30s"] = double(cpuTicks(pid) - start);
    }
}
BENCHMARK(BM_IdleCpuBaresipAbsent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // A private bus of its own: nothing of the user's session is touched.
    if (qEnvironmentVariableIsEmpty("QEL_BENCH_PRIVATE_BUS")) {
        ::setenv("QEL_BENCH_PRIVATE_BUS", "1", 1);
        // Builds "dbus-run-session -- <this program and its arguments>", closed by the null
        // pointer execvp needs. The variable set above is inherited, so the second run skips this
        // block instead of starting itself again without end.
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        // Reached only when execvp fails, as on success it does not return.
        std::perror("dbus-run-session");
        return 1;
    }
    // Created only in the second run, so the session bus Qt connects to is the private one.
    QCoreApplication app(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_serve: qel serve did not come up\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Asks serve to end with SIGTERM and waits up to five seconds for it, while the private bus is
    // still up.
    rig->serve.terminate();
    rig->serve.waitForFinished(5000);
    return 0;
}

#include "bench_serve.moc"

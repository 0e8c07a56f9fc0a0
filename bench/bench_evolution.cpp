// qel serve over GNOME's address books: a LookupNumberSync round trip over the
// 1,000-person book evolution_book made, and how soon serve finds a card added to the
// service. Runs on the session bus it is started on, with evolution-data-server
// activated there (bench/run-evolution makes all of it).

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <csignal>

namespace {

// Starts one qel serve child on a temporary profile and times it from outside through blocking
// D-Bus calls. Before the benchmark library is even initialised, setUp writes the configuration,
// adds the integration with a separate run of the binary and waits for the service name to appear
// on the bus. Both benchmarks then go through lookupSync, which reduces a reply to the first
// contact's name, so an empty string counts as not found. At the end main stops the child with
// SIGTERM and gives it ten seconds to leave.
const QString Service = QStringLiteral("org.qelintegration.Qel");
// Person 999 of the generated book: "+44 7700 1000999" on the card.
const QString Caller = QStringLiteral("+4477001000999");

QTemporaryDir *dir = nullptr;
QProcess *serve = nullptr;

// False when the configuration cannot be written, the add run fails, or the bus name does not show
// up; main then exits with 1 and runs no benchmark.
bool setUp()
{
    dir = new QTemporaryDir;
    const QString profile = dir->filePath("profile");
    QDir().mkpath(profile);
    QFile conf(profile + "/qelintegration.conf");
    if (!conf.open(QIODevice::WriteOnly)
        || conf.write("[addressbook]\nsource=evolution\nbooks=qel-bench\n[numbers]\ndefaultRegion=GB\n") < 0)
        return false;
    // Closing flushes the buffered text, so the processes started below read the whole
    // configuration.
    conf.close();
    QProcess add;
    add.start(QStringLiteral(QEL_BINARY), {"--profile", profile, "--quiet", "add", "OS X Contacts"});
    if (!add.waitForFinished(30000) || add.exitCode() != 0)
        return false;
    serve = new QProcess;
    serve->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serve->start(QStringLiteral(QEL_BINARY), {"--profile", profile, "--quiet", "serve", "--no-notify"});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && !QDBusConnection::sessionBus().interface()->isServiceRegistered(Service))
        QThread::msleep(20);
    // Asked once more, because the loop above also ends when its 20 seconds are over.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(Service);
}

QString lookupSync(const QString &number)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, "/org/qelintegration/Qel", "org.qelintegration.Qel1",
                                                       "LookupNumberSync");
    // The u suffix sends the second argument as an unsigned D-Bus integer; a plain int would
    // change the call's signature.
    call << number << 5000u;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    QList<QVariantMap> contacts;
    reply.arguments().value(0).value<QDBusArgument>() >> contacts;
    return contacts.isEmpty() ? QString() : contacts.first().value("ContactStr").toString();
}

void BM_LookupNumberSyncRoundTrip(benchmark::State &state)
{
    // The first two calls read the book and start its view.
    if (lookupSync(Caller).isEmpty() || lookupSync(Caller).isEmpty()) {
        state.SkipWithError("serve does not find the person");
        return;
    }
    QThread::msleep(500);
    for (auto _ : state) {
        if (lookupSync(Caller).isEmpty()) {
            state.SkipWithError("LookupNumberSync found nobody");
            return;
        }
    }
}
// Real time, because the work is done in another process and this one's CPU time would leave it
// out.
BENCHMARK(BM_LookupNumberSyncRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// From the moment the service has taken a card to the first LookupNumberSync that
// finds it (asked every 5 ms).
void BM_AddedContactFound(benchmark::State &state)
{
    std::vector<double> samples;
    int added = 0;
    for (auto _ : state) {
        // The counter is padded to five digits: the first card gets +44 7700 900001, the second
        // +44 7700 900002, so no iteration asks for a number an earlier one added.
        const QString number = QStringLiteral("+44 7700 9%1").arg(++added, 5, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("Added%1").arg(added);
        QProcess add;
        add.start(QStringLiteral(QEL_EVOLUTION_BOOK), {"add", name, number});
        if (!add.waitForFinished(30000) || add.exitCode() != 0) {
            state.SkipWithError("evolution_book add failed");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        // Comparing with the new name keeps some other contact from ending the wait. The look-up
        // comes before the sleep, so a sample holds at least one full round trip.
        while (lookupSync(number) != name && clock.elapsed() < 5000)
            QThread::msleep(5);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (ms >= 5000) {
            state.SkipWithError("serve did not find the added card within 5 s");
            return;
        }
        samples.push_back(ms);
        // Manual time is in seconds while the samples are in milliseconds. The run of
        // evolution_book lies before the clock's start and is not counted.
        state.SetIterationTime(ms / 1000);
    }
    std::sort(samples.begin(), samples.end());
    // With 20 samples this is index 10, the upper of the two middle values.
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_AddedContactFound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!setUp()) {
        fprintf(stderr, "bench_evolution: qel serve did not come up over evolution-data-server\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ::kill(pid_t(serve->processId()), SIGTERM);
    serve->waitForFinished(10000);
    return 0;
}

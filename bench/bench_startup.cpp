// What the library costs a process to start, whole processes side by side: a Qt Core
// program built the same way (the floor), `qel lookup` over an empty profile, and over
// a profile with one address book of one card. Each iteration spawns and reaps one
// process; compare the per-iteration times (the README quotes the ratios).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Runs the program with its arguments, its output to /dev/null; false when it did not
// end normally with `expected`.
bool run(const std::vector<std::string> &argv, int expected)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == expected;
}

void measure(benchmark::State &state, const std::vector<std::string> &argv, int expected)
{
    for (auto _ : state) {
        if (!run(argv, expected)) {
            state.SkipWithError("the program did not end as expected");
            break;
        }
    }
}

QTemporaryDir &emptyProfile()
{
    static QTemporaryDir dir;
    return dir;
}

// A profile with one address-book instance over one card.
QTemporaryDir &addressBookProfile()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        QDir(dir.path()).mkpath(QStringLiteral("addressbook"));
        QFile card(dir.filePath(QStringLiteral("addressbook/ann.vcf")));
        if (!card.open(QIODevice::WriteOnly))
            return false;
        card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nUID:ann-lee-1\r\n"
                   "TEL;TYPE=WORK:+49 30 1234567\r\nEND:VCARD\r\n");
        card.close();
        QFile conf(dir.filePath(QStringLiteral("qelintegration.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("[numbers]\ndefaultRegion=DE\n");
        conf.close();
        return run({QEL_BINARY, "--profile", dir.path().toStdString(), "add", "OS X Contacts"}, 0);
    }();
    if (!made)
        std::fprintf(stderr, "bench_startup: the address-book profile could not be made\n");
    return dir;
}

void BM_HelloQtCore(benchmark::State &state)
{
    measure(state, {QEL_HELLO_BINARY}, 0);
}

void BM_QelLookupEmptyProfile(benchmark::State &state)
{
    measure(state, {QEL_BINARY, "--profile", emptyProfile().path().toStdString(), "lookup", "123"}, 1);
}

void BM_QelLookupOneCard(benchmark::State &state)
{
    measure(state, {QEL_BINARY, "--profile", addressBookProfile().path().toStdString(), "lookup", "030 1234567"}, 0);
}

} // namespace

BENCHMARK(BM_HelloQtCore)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QelLookupEmptyProfile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QelLookupOneCard)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();

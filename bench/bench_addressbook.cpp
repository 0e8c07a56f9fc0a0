// Number look-up and name search over generated address books of 1,000, 10,000 and
// 100,000 people (three phones each), warm, and the first load of each.

#include "integrations/addressbook/OSXAddressBookIntegration.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/Services.h"
#include "GeneratedCards.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <malloc.h>
#include <map>
#include <random>

using namespace Qel;
using namespace Qel::Bench;

namespace {

// One card per file, as CardDAV sync tools keep them.
const QString &addressBookOf(int people)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    auto &dir = made[people];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        WriteGeneratedFolder(dir->path(), people); // a short folder shows as a skipped benchmark
    }
    static std::map<int, QString> paths;
    return paths[people] = dir->path();
}

struct Fixture
{
    explicit Fixture(int people)
    {
        InstallationConfig config;
        config.addressBookDirectory = addressBookOf(people);
        services = Services::make(prefs.filePath("preferences.json"), config, std::make_shared<MemoryCredentialStore>());
        services->preferences->setValue("guid", QVariantMap{{"QelIntegrationEnabled", true}});
        Services::setCurrent(services);
        integration = std::make_unique<OSXAddressBookIntegration>();
        services->addressBook->people(); // warm
    }
    ~Fixture() { Services::setCurrent(nullptr); }

    QTemporaryDir prefs;
    std::shared_ptr<Services> services;
    std::unique_ptr<OSXAddressBookIntegration> integration;
    const QVariantMap entry{{"QelIntegrationName", "OS X Contacts"}, {"QelIntegrationID", "guid"}};
};

// Looks `number` up again and again; the timed part of the number benchmarks.
void timeLookUp(benchmark::State &state, Fixture &fixture, const QString &number)
{
    for (auto _ : state) {
        const auto found = fixture.integration->GetContactsBySearchTerm(number, fixture.entry, "guid");
        if (!found || found->size() != 1)
            state.SkipWithError("the look-up did not find exactly one person");
        benchmark::DoNotOptimize(found);
    }
}

void BM_NumberLookUp(benchmark::State &state)
{
    const int people = int(state.range(0));
    Fixture fixture(people);
    // A caller of the last person, in the international form its card uses.
    timeLookUp(state, fixture, QStringLiteral("+44 7700 %1").arg(1000000 + (people - 1) / 3 * 3));
}

// The same caller without its "+" and with no region: no valid number, so the digit
// rule alone (BM_NumberLookUp pays for both rules).
void BM_NumberLookUpDigitRuleOnly(benchmark::State &state)
{
    const int people = int(state.range(0));
    Fixture fixture(people);
    fixture.services->config.numbersRegion.clear();
    timeLookUp(state, fixture, QStringLiteral("44 7700 %1").arg(1000000 + (people - 1) / 3 * 3));
}

// A caller written in the national form with the trunk prefix, found by the
// number rule alone (the stored form is international): both rules in one scan.
void BM_NumberLookUpNationalForm(benchmark::State &state)
{
    const int people = int(state.range(0));
    Fixture fixture(people);
    fixture.services->config.numbersRegion = QStringLiteral("DE");
    // The last person whose card says "+49-170-<n>" (a valid German mobile number).
    timeLookUp(state, fixture, QStringLiteral("0170 %1").arg(1000000 + (people - 2) / 3 * 3 + 1));
}

// The floor of a number look-up: one memmem scan over the digits of every phone held
// contiguously, nothing else. BM_NumberLookUp is held to a small multiple of it.
void BM_NumberScanFloor(benchmark::State &state)
{
    const int people = int(state.range(0));
    Fixture fixture(people);
    QByteArray digits;
    for (const AddressBookPerson &person : *fixture.services->addressBook->people()) {
        for (const auto &phone : person.phones().value_or(AddressBookPerson::TextMultiValue()))
            digits += OSXAddressBookIntegration::DigitsOfText(phone.value).toLatin1() + '\n';
    }
    const QByteArray needle =
        OSXAddressBookIntegration::DigitsOfText(QStringLiteral("+44 7700 %1").arg(1000000 + (people - 1) / 3 * 3)).toLatin1();
    for (auto _ : state) {
        int hits = 0;
        for (const char *from = digits.constData(), *end = from + digits.size();;) {
            const void *hit = memmem(from, size_t(end - from), needle.constData(), size_t(needle.size()));
            if (!hit)
                break;
            ++hits;
            from = static_cast<const char *>(hit) + 1;
        }
        if (hits != 1)
            state.SkipWithError("the scan did not find exactly one number");
        benchmark::DoNotOptimize(hits);
    }
}

// What a search pays for asking the address book, nothing having changed.
void BM_WarmPeople(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.services->addressBook->people());
}

void BM_NameSearch(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    for (auto _ : state) {
        const auto found = fixture.integration->GetContactsBySearchTerm(QStringLiteral("élodie müll"), fixture.entry,
                                                                       "guid");
        if (!found || found->isEmpty())
            state.SkipWithError("the search found nobody");
        benchmark::DoNotOptimize(found);
    }
}

void BM_FirstLoad(benchmark::State &state)
{
    const int people = int(state.range(0));
    const QString folder = addressBookOf(people);
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        auto book = std::make_unique<AddressBook>(folder);
        book->setSearchKeyFunction(&OSXAddressBookIntegration::SearchKey);
        AddressBook::People loaded = book->people();
        // Not timed: what the loaded address book holds on the heap (every malloc
        // arena), a person, and freeing it all again.
        state.PauseTiming();
        if (!loaded || loaded->size() != people)
            state.SkipWithError("not every person loaded");
        state.counters["bytes/person"] = double(mallinfo2().uordblks - before) / people;
        loaded.reset();
        book.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_NumberLookUp)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NumberLookUpDigitRuleOnly)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NumberLookUpNationalForm)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NumberScanFloor)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WarmPeople)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FirstLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

// What hostile input costs: the vCard reader over a file of folded continuation lines
// against a plain file of the same size, and the peak memory of a SugarCRM caller
// look-up against a server whose every module answer is a 200 MB stream of entries, and
// of a XING search against a peer that pages without end.

#include "NetworkBench.h"
#include "core/QelIntegrationsHandler.h"
#include "integrations/BuiltInIntegrations.h"
#include "integrations/xing/XingIntegration.h"
#include "platform/SystemLog.h"
#include "platform/addressbook/VCardReader.h"

#include "FakeHttpServer.h"
#include "WireFixture.h"
#include "integrations/sugarcrm/SugarCRMIntegration.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>

#include <sys/resource.h>

using namespace Qel;
using Qel::Test::FakeHttpServer;

namespace {

// Feeds the program oversized input that the benchmarks build themselves and reports throughput or
// peak memory. The reader benchmark parses byte arrays held in memory, while the two network ones
// each start a fake server in this process and make a one-instance profile pointing at it. The
// SugarCRM look-up goes through the handler and blocks on the delegate's delivery; the XING search
// calls the integration directly and takes the contacts as its return value. Since the peak
// belongs to the whole process, a benchmark that runs later starts from the peak the earlier ones
// left.
constexpr int FileBytes = 1300 * 1024;

// One card whose note runs on over continuation lines to the file's size.
QByteArray foldedFile()
{
    // A leading space marks a line as the continuation of the one before, so the roughly 45,900
    // lines of 29 bytes added below all belong to a single NOTE property.
    QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Long;Note;;;\r\nNOTE:start\r\n";
    while (out.size() < FileBytes)
        out += " continued text of the note\r\n";
    return out + "END:VCARD\r\n";
}

// Ordinary cards to the same size.
QByteArray plainFile()
{
    QByteArray out;
    // The size is tested before each card, so the file ends on a whole card and passes the limit
    // by less than one. The names stay distinct, while the numbers repeat after 1,000 cards.
    for (int i = 0; out.size() < FileBytes; ++i)
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee" + QByteArray::number(i) + ";Ann;;;\r\nTEL:+44 1632 960"
            + QByteArray::number(i % 1000) + "\r\nEND:VCARD\r\n";
    return out;
}

void BM_VCardRead(benchmark::State &state)
{
    const QByteArray file = state.range(0) ? foldedFile() : plainFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(VCardReader::Read(file, QStringLiteral("bench.vcf")));
    // Gives bytes per second, which stays comparable although the two files differ slightly in
    // size.
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size());
    state.SetLabel(state.range(0) ? "folded continuation lines" : "plain cards");
}
BENCHMARK(BM_VCardRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double peakResidentMB()
{
    // Linux reports ru_maxrss in kB, hence the division by 1024. It is a high-water mark that does
    // not fall when memory is freed, so only a rise between two readings says anything.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_SugarCRMLookupAgainstAHugeAnswer(benchmark::State &state)
{
    constexpr size_t AnswerBytes = 200u * 1024 * 1024;
    const std::string entry =
        "<item><id>x</id><module_name>Contacts</module_name><name_value_list><item><name>first_name</name>"
        "<value>Anna</value></item><item><name>phone_work</name><value>+49 89 1234567</value></item>"
        "</name_value_list></item>";
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<ns1:get_entry_listResponse xmlns:ns1=\"http://www.sugarcrm.com/sugarcrm\"><return><entry_list>";
    FakeHttpServer server;
    // A request with a <login> element gets the recorded login answer; every other request gets
    // the stream.
    server.setHandler([&](const httplib::Request &request, httplib::Response &response) {
        if (request.body.find("<login>") != std::string::npos) {
            response.set_content(Test::readFixture("sugarcrm/login-accepted.xml").toStdString(), "text/xml");
            return;
        }
        // The provider is called repeatedly until it calls done or returns false. Its copy of sent
        // starts at zero for each response, so every answer has the full length. head and entry
        // are captured by reference and must be declared before the server so that they outlive
        // it.
        response.set_chunked_content_provider("text/xml", [&, sent = size_t(0)](size_t, httplib::DataSink &sink) mutable {
            if (sent == 0) {
                sent += head.size();
                return sink.write(head.data(), head.size());
            }
            // Tested before each block, so the stream ends at most one block past AnswerBytes,
            // with the XML elements opened in head still open.
            if (sent >= AnswerBytes) {
                sink.done();
                return true;
            }
            std::string block;
            // Only whole entries go into a block, so a block ends slightly above 64 KiB and never
            // splits an entry.
            while (block.size() < 64 * 1024)
                block += entry;
            sent += block.size();
            return sink.write(block.data(), block.size());
        });
    });

    QTemporaryDir dir;
    const auto services = QelBench::OneInstance(dir, InstallationConfig{}, "SugarCRM", "bench-huge",
                                                {{Keys::QelIntegrationUsername, "admin"},
                                                 {Keys::QelIntegrationPassword, "s3cret"},
                                                 {Keys::QelIntegrationURL, server.url("/sugar/").toString()}});

    QelIntegrationsHandler handler(QStringList{"bench"}, BuiltInIntegrations);
    // This program runs no event loop, so the delegate has to be one that blocks until the
    // handler's queue delivers.
    QelBench::WaitingDelegate delegate;
    SystemLog::Capture quiet;
    // Read after the server and the profile exist, so their set-up is not charged to the look-ups.
    // What the server buffers while it streams does count, as it lives in the same process.
    const double before = peakResidentMB();
    for (auto _ : state) {
        handler.FindIntegrationContactsByTelephoneNumber(QStringLiteral("1234567"), QStringLiteral("req"), &delegate);
        delegate.wait();
    }
    state.counters["peak_rss_MB_before"] = before;
    state.counters["peak_rss_MB_after"] = peakResidentMB();
    state.counters["log_lines"] = double(quiet.lines().size()) / double(state.iterations());
}
BENCHMARK(BM_SugarCRMLookupAgainstAHugeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A XING peer that claims a trillion contacts and serves 3 MB pages of them: one search
// stops at the operation's byte cap ([http] maxOperationBytes, 32 MiB) with what it has.
void BM_XingSearchAgainstAnEndlessPager(benchmark::State &state)
{
    // 100 users with 30 KiB each make a page of about 3.07 MB, so the 32 MiB cap falls between the
    // tenth and the eleventh page.
    const std::string filler(30 * 1024, 'x');
    std::string page = "{\"contacts\":{\"total\":1000000000000,\"users\":[";
    for (int i = 0; i < 100; ++i)
        page += std::string(i ? "," : "") + "{\"id\":\"u" + std::to_string(i) + "\",\"display_name\":\"Person " + std::to_string(i)
            + "\",\"about\":\"" + filler + "\"}";
    page += "]}}";
    FakeHttpServer server(Test::TlsFile("server.pem"), Test::TlsFile("server.key"));
    // Atomic because the handler runs on the server's threads while the total is read on this one.
    std::atomic<int> pages{0};
    // The request is not looked at: every page holds the same users u0 to u99, whatever offset was
    // asked for.
    server.setHandler([&](const httplib::Request &, httplib::Response &response) {
        ++pages;
        response.set_content(page, "application/json");
    });
    InstallationConfig config;
    // The peer presents a test certificate, so the test CA has to be known to the client for the
    // TLS handshake to succeed.
    config.extraCaBundle = Test::TlsFile("ca.pem");
    config.Set("xing", "apiBaseUrl", server.url("/").toString());
    config.Set("xing", "consumerKey", QStringLiteral("0123456789abcdef0123"));
    config.Set("xing", "consumerSecret", QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    QTemporaryDir dir;
    const auto services = QelBench::OneInstance(dir, config, "Xing", "bench-pager",
                                                {{Keys::QelIntegrationToken, "AT"}, {Keys::QelIntegrationSecret, "ATS"}});
    XingIntegration xing;
    const QVariantMap entry{{Keys::QelIntegrationName, "Xing"}, {Keys::QelIntegrationID, "bench-pager"}};
    SystemLog::Capture quiet;
    const double before = peakResidentMB();
    int found = 0;
    for (auto _ : state) {
        const auto contacts = xing.GetContactsBySearchTerm(QStringLiteral("Person 1"), entry, QStringLiteral("bench-pager"));
        // Keeps the last search's count; a search that returns no list at all counts as 0.
        found = contacts ? int(contacts->size()) : 0;
    }
    state.counters["page_MB"] = double(page.size()) / 1e6;
    state.counters["pages_per_search"] = double(pages.load()) / double(state.iterations());
    state.counters["found"] = found;
    state.counters["peak_rss_MB_before"] = before;
    state.counters["peak_rss_MB_after"] = peakResidentMB();
    state.counters["log_lines"] = double(quiet.lines().size()) / double(state.iterations());
}
BENCHMARK(BM_XingSearchAgainstAnEndlessPager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();

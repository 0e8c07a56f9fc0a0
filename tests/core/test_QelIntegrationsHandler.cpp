/*
 * Exercises the handler from a host's side: which types it registers, which configured instances a
 * request reaches, and in what order their tasks run and deliver. A test writes the instance list
 * and the settings per GUID into the preferences, builds a handler, registers fake types and makes
 * a request. The request returns before its tasks have run, so a test waits for the queues to
 * become idle before it compares the call log and the delegate's deliveries. Latched fakes hold a
 * task inside the integration until released, which makes the order and the blocking between
 * queues observable. The services must be in place before a handler is built, because its
 * constructor reads the installation configuration.
 */
#include "TestIntegrations.h"

#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "platform/SystemLog.h"
#include "tests/support/TestServices.h"

#include <QTest>

using namespace Qel;
using Type = QelIntegrationsHandler::IntegrationType;
using Queues = QelIntegrationsHandler::Queues;
using namespace QelTest;
using namespace std::chrono_literals;

namespace {
// Has the shape of one element of the "QelIntegrations" list: the type's name picks the registered
// type, and the GUID is also the preferences key of the instance's own settings.
QVariantMap entry(const QString &type, const QString &guid)
{
    return {{"QelIntegrationName", type}, {"QelIntegrationID", guid}};
}
} // namespace

// Handlers are local to a test function, so they are gone before cleanup() drops the services and
// before the call log goes with the test object.
class TestQelIntegrationsHandler : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServices> m_profile;
    // The fakes get a pointer to this log and write to it from queue tasks while the test reads
    // it, hence its mutex. As a member it outlives the handlers and the types they hold.
    CallLog m_log;

    // Replaces the whole instance list but adds to the enabled settings. A GUID enabled by an
    // earlier call in the same test stays enabled even if a later call doesn't name it.
    void configure(const QVariantList &instances, const QStringList &enabled = {})
    {
        m_profile->preferences().setValue("QelIntegrations", instances);
        for (const QString &guid : enabled)
            m_profile->preferences().setValue(guid, QVariantMap{{"QelIntegrationEnabled", true}});
    }
    // Registers the source before the presence type, and the expected name lists depend on that
    // order. The default arguments leave beta mode off.
    std::unique_ptr<QelIntegrationsHandler> handler(const QStringList &arguments = {"softphone"})
    {
        auto h = std::make_unique<QelIntegrationsHandler>(arguments);
        h->AddIntegration(std::make_shared<FakeSource>(&m_log));
        h->AddIntegration(std::make_shared<FakePresence>(&m_log));
        return h;
    }

private slots:
    void init()
    {
        m_profile = std::make_unique<TestServices>();
        // The log lives on from test to test, unlike the services. Its list is cleared directly
        // here, so the lock has to be taken by hand.
        QMutexLocker lock(&m_log.mutex);
        m_log.calls.clear();
    }
    void cleanup() { m_profile.reset(); }

    void betaModeFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("beta");
        QTest::newRow("no argument") << QStringList{"qel"} << false;
        QTest::newRow("upper case") << QStringList{"qel", "-BETA"} << true;
        QTest::newRow("lower case") << QStringList{"qel", "-beta"} << true;
        QTest::newRow("mixed case") << QStringList{"qel", "-BeTa"} << true;
        QTest::newRow("without the dash") << QStringList{"qel", "beta"} << false;
        QTest::newRow("as part of another") << QStringList{"qel", "--beta"} << false;
    }
    // The whole argument must equal "-beta" apart from case: "-BeTa" counts, while "--beta"
    // contains the text and doesn't. The static function and a handler built from the same
    // arguments must agree.
    void betaModeFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, beta);
        QCOMPARE(QelIntegrationsHandler::IsBetaMode(arguments), beta);
        QCOMPARE(QelIntegrationsHandler(arguments).IsBetaMode(), beta);
    }

    void registryInNormalAndBetaMode()
    {
        for (const bool beta : {false, true}) {
            QelIntegrationsHandler h(beta ? QStringList{"x", "-beta"} : QStringList{"x"});
            h.AddIntegration(std::make_shared<FakeSource>());
            h.AddIntegration(std::make_shared<BetaSource>());
            h.AddIntegration(std::make_shared<FakePresence>());
            h.AddIntegration(std::make_shared<BareType>()); // beta by default, name ""
            // Beta types are dropped in normal mode without disturbing the order of the rest. In
            // beta mode they appear where they were registered, not at the end, and an empty name
            // is accepted as a name.
            const QStringList expected = beta ? QStringList{"FakeSource", "BetaSource", "FakePresence", ""}
                                              : QStringList{"FakeSource", "FakePresence"};
            QCOMPARE(h.GetIntegrationNames(), expected);
            QCOMPARE(h.GetIntegrations().size(), expected.size());
        }
    }

    // A built-in beta type named by the installation stays behind -BETA, in its place.
    void configurationDoesNotLiftTheBetaRuleOfABuiltInType()
    {
        InstallationConfig config;
        // The lower-case spelling has to be recognised as the built-in BetaSource. Otherwise the
        // library below, which also ignores case, would supply it as an additional type and it
        // would be registered in normal mode.
        config.additionalTypes = {"betasource", "FakePresence"};
        // A plain assignment would build the new services while the old ones still exist and
        // destroy the old ones last. The reset makes sure the old ones are gone first.
        m_profile.reset();
        m_profile = std::make_unique<TestServices>(TestServices::InMemory, config);
        const auto builtIns = [] {
            return QelIntegrationsHandler::TypeList{Type::Of(std::make_shared<FakeSource>()),
                                                    Type::Of(std::make_shared<BetaSource>())};
        };
        const auto library = [](const QString &name) -> std::optional<Type> {
            if (name.compare("BetaSource", Qt::CaseInsensitive) == 0)
                return Type::Of(std::make_shared<BetaSource>());
            if (name.compare("FakePresence", Qt::CaseInsensitive) == 0)
                return Type::Of(std::make_shared<FakePresence>());
            return std::nullopt;
        };
        const QelIntegrationsHandler normal(QStringList{"softphone"}, builtIns, library);
        QCOMPARE(normal.GetIntegrationNames(), (QStringList{"FakeSource", "FakePresence"}));
        // BetaSource comes second, in its built-in place, and not after FakePresence, which the
        // configuration adds.
        const QelIntegrationsHandler beta(QStringList{"softphone", "-beta"}, builtIns, library);
        QCOMPARE(beta.GetIntegrationNames(), (QStringList{"FakeSource", "BetaSource", "FakePresence"}));
    }

    void configurationAddsLibraryTypesAfterTheBuiltInOnes()
    {
        InstallationConfig config;
        // Six names lead to three questions to the library. FakeSource is already built in, and
        // the second NoSuchType and FakePresence are repeats, which leaves FakePresence,
        // NoSuchType and BetaSource in the order of their first mention.
        config.additionalTypes = {"FakePresence", "NoSuchType", "FakeSource", "BetaSource", "NoSuchType", "FakePresence"};
        m_profile.reset();
        m_profile = std::make_unique<TestServices>(TestServices::InMemory, config);
        const auto builtIns = [] { return QelIntegrationsHandler::TypeList{Type::Of(std::make_shared<FakeSource>())}; };
        QStringList asked;
        const auto library = [&](const QString &name) -> std::optional<Type> {
            asked.append(name);
            if (name == "FakePresence")
                return Type::Of(std::make_shared<FakePresence>());
            if (name == "BetaSource")
                return Type::Of(std::make_shared<BetaSource>());
            return std::nullopt;
        };
        // Capturing has to begin before the handler is built, since the unknown name is reported
        // during construction.
        SystemLog::Capture log;
        const QelIntegrationsHandler normal(QStringList{"softphone"}, builtIns, library);
        // A beta type named by the installation is registered outside beta mode too.
        QCOMPARE(normal.GetIntegrationNames(), (QStringList{"FakeSource", "FakePresence", "BetaSource"}));
        // Each name once; one already registered is not made again; unknown ones logged once.
        QCOMPARE(asked, (QStringList{"FakePresence", "NoSuchType", "BetaSource"}));
        QCOMPARE(log.lines(), QStringList{"QelIntegration: the installation configuration names the integration type "
                                          "NoSuchType, which this library does not have; it is not registered"});
        // Beta mode changes nothing for types named by the configuration: BetaSource keeps the
        // last place it had in normal mode. The questions and log lines are compared before this
        // point because this handler works through the same names again.
        const QelIntegrationsHandler beta(QStringList{"softphone", "-BETA"}, builtIns, library);
        QCOMPARE(beta.GetIntegrationNames(), (QStringList{"FakeSource", "FakePresence", "BetaSource"}));

        m_profile.reset();
        m_profile = std::make_unique<TestServices>();
        // The list still holds the names asked for by the earlier handlers. Without clearing it,
        // the final check couldn't show that this one asks for nothing.
        asked.clear();
        const QelIntegrationsHandler plain(QStringList{"softphone"}, builtIns, library);
        QCOMPARE(plain.GetIntegrationNames(), QStringList{"FakeSource"}); // without the key: the built-ins alone
        QVERIFY(asked.isEmpty());
    }

    // The look-up is case-sensitive, unlike the match of configured type names against built-in
    // ones. An unknown or null name gives a null pointer, so a caller has to test the result
    // before using it.
    void singleIntegrationByExactName()
    {
        const auto h = handler();
        QVERIFY(h->GetSingleIntegration("FakeSource") != nullptr);
        QCOMPARE(h->GetSingleIntegration("FakeSource")->TypeIntegrationName(), QString("FakeSource"));
        QVERIFY(h->GetSingleIntegration("fakesource") == nullptr);
        QVERIFY(h->GetSingleIntegration("SysAid") == nullptr);
        QVERIFY(h->GetSingleIntegration(QString()) == nullptr);
    }

    void sameOrNewer_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("expected");
        QTest::newRow("same") << "2.5.0.0" << "2.5.0.0" << true;
        // Compared as text, "10" would sort before "5"; as numbers, 10 is greater than 5 and the
        // answer is true.
        QTest::newRow("components compare as numbers") << "2.10.0.0" << "2.5.0.0" << true;
        QTest::newRow("older major") << "1.5.3.0" << "2.5.0.0" << false;
        // The first component that differs decides: 3 is greater than 2, so the smaller second
        // component no longer matters.
        QTest::newRow("newer major, older minor") << "3.0.0.0" << "2.5.0.0" << true;
        QTest::newRow("against a two-part version") << "2.5.0.0" << "2.5" << true;
        QTest::newRow("two-part ignores the rest") << "2.5.0.0" << "2.5.9" << false;
        QTest::newRow("three-part: third decides") << "2.5.1.0" << "2.5.0" << true;
        QTest::newRow("fourth older") << "2.5.0.1" << "2.5.0.2" << false;
        QTest::newRow("fourth equal or newer") << "2.5.0.2" << "2.5.0.2" << true;
        QTest::newRow("short first: missing parts are 0") << "2.5" << "2.5.0.0" << true;
        QTest::newRow("short first, needed part newer") << "2.5" << "2.5.0.1" << false;
        QTest::newRow("one-part minimum") << "3.1.0.0" << "3" << true;
        QTest::newRow("one-part minimum not met") << "2.9.9.9" << "3" << false;
        QTest::newRow("non-number component is 0") << "2.x.0.0" << "2.1.0.0" << false;
        // A component's value is its leading digits: "5beta" reads as 5, while "x" in the row
        // above has none and reads as 0.
        QTest::newRow("leading digits count") << "2.5beta.0.0" << "2.5.0.0" << true;
        QTest::newRow("empty first") << "" << "2.4.0.0" << false;
        QTest::newRow("a text component is 0") << "CeBit" << "0.0.0.1" << false;
        QTest::newRow("a text component is 0, so meets 0") << "CeBit.1" << "0.1.0.0" << true;
    }
    // The first version is the one offered and the second the minimum it has to reach. Swapping
    // them reverses the answer for unequal versions.
    void sameOrNewer()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, expected);
        QCOMPARE(QelIntegrationsHandler::SameOrNewer(a, b), expected);
    }

    void namesByMaxVersion_data()
    {
        QTest::addColumn<QString>("hostVersion");
        QTest::addColumn<QStringList>("expected");
        // FakeSource needs 2.4.0.0, FakePresence 2.5.0.0.
        QTest::newRow("2.4 host") << "2.4.0.0" << QStringList{"FakeSource"};
        QTest::newRow("2.5 host") << "2.5.0.0" << QStringList{"FakeSource", "FakePresence"};
        QTest::newRow("10.0 host") << "10.0.0.0" << QStringList{"FakeSource", "FakePresence"};
        QTest::newRow("fair build of 2.4") << "2.4.0.0-CeBit" << QStringList{"FakeSource", "FakePresence"};
        // In this spelling the marker has no effect. The last component "0-cebit" still reads as
        // 0, so the host counts as plain 2.4.0.0.
        QTest::newRow("fair marker is case-sensitive") << "2.4.0.0-cebit" << QStringList{"FakeSource"};
        QTest::newRow("1.9 host") << "1.9.0.0" << QStringList{};
    }
    void namesByMaxVersion()
    {
        QFETCH(QString, hostVersion);
        QFETCH(QStringList, expected);
        QCOMPARE(handler()->GetIntegrationNamesByMaxVersion(hostVersion), expected);
    }

    void numberLookUpReachesEveryRegisteredInstance()
    {
        // The unregistered SysAid entry is passed over without a trace. The presence instance is
        // searched although it isn't listed as enabled, so the log gets two lines while the
        // delegate gets one result.
        configure({entry("FakeSource", "src"), entry("FakePresence", "lamp"), entry("SysAid", "unreg")}, {"src"});
        const auto h = handler();
        RecordingDelegate delegate;
        h->FindIntegrationContactsByTelephoneNumber("+49 30 1234", "req-1", &delegate);
        // The look-up has merely queued its tasks when it returns, so reading the log earlier
        // would be a race. The 5 seconds are an upper limit, not a fixed wait.
        QVERIFY(h->DispatchQueue().waitUntilIdle(5s));
        QCOMPARE(m_log.all(), (QStringList{"search src +49 30 1234", "presence-search lamp +49 30 1234"}));
        const auto got = delegate.taken();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].source, QString("FakeSource"));
        QCOMPARE(got[0].identifier, QString("req-1"));
        QCOMPARE(got[0].integrationUUID, QString("src"));
        QVERIFY(got[0].contacts.has_value());
    }

    // No list has been stored, so the requests queue nothing and the delegate hears nothing, not
    // even an empty result. A host learns of the end through RequestTracker, as a later test
    // shows.
    void noInstanceListNoTasks()
    {
        const auto h = handler();
        RecordingDelegate delegate;
        h->FindIntegrationContactsByTelephoneNumber("1234", "r", &delegate);
        h->FindIntegrationsWithGeneralSearchTerm("ann", "all", "r", &delegate);
        h->SetAvailabilityState(1, 2, true, true, true);
        QVERIFY(h->DispatchQueue().waitUntilIdle(5s));
        QCOMPARE(delegate.count(), 0);
        QVERIFY(m_log.all().isEmpty());
    }

    void generalSearchSource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("reached");
        QTest::newRow("ALL reaches every contact source") << "ALL" << QStringList{"search a ann", "search b ann"};
        QTest::newRow("all in lower case") << "all" << QStringList{"search a ann", "search b ann"};
        QTest::newRow("one instance GUID") << "b" << QStringList{"search b ann"};
        // The word "all" is matched without regard to case, but a GUID must match exactly, so "B"
        // doesn't find instance "b".
        QTest::newRow("GUID in another case") << "B" << QStringList{};
        QTest::newRow("a type name reaches none") << "FakeSource" << QStringList{};
    }
    void generalSearchSource()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, reached);
        // Of the five entries, "p" is a presence type, the third has no GUID and "u" has no
        // registered type. That leaves "a" and "b", searched in list order.
        configure({entry("FakeSource", "a"), entry("FakePresence", "p"), QVariantMap{{"QelIntegrationName", "FakeSource"}},
                   entry("Unregistered", "u"), entry("FakeSource", "b")},
                  {"a", "b"});
        const auto h = handler();
        RecordingDelegate delegate;
        h->FindIntegrationsWithGeneralSearchTerm("ann", source, "req-2", &delegate);
        QVERIFY(h->DispatchQueue().waitUntilIdle(5s));
        QCOMPARE(m_log.all(), reached);
        QCOMPARE(delegate.count(), reached.size());
    }

    // A type registered by its answers is made the first time an instance needs it, once;
    // answers and searches it takes no part in make nothing, and a type that cannot be
    // made finds nothing.
    void typesAreMadeWhenFirstNeeded()
    {
        configure({entry("LazySource", "a"), entry("LazyPresence", "p"), entry("Broken", "x")}, {"a"});
        QStringList made;
        // Calls make() once to read the type's answers, and then swaps in a counting version. That
        // first object therefore never appears in the list, which records just what the handler
        // has made later.
        const auto lazy = [&](const QString &name, auto make) {
            Type type = Type::Of(make());
            // Instances are matched by the name in the record, so a renamed FakeSource can serve
            // entries of type "LazySource" whatever the object itself answers.
            type.record.name = name;
            // The name and the maker are captured by value because this function runs long after
            // lazy() has returned. The list is captured by reference and outlives the handler,
            // being declared before it.
            type.make = [&made, name, make]() -> std::shared_ptr<QelIntegration> {
                made.append(name);
                return make();
            };
            return type;
        };
        QelIntegrationsHandler h(QStringList{"softphone"});
        h.AddIntegrationType(lazy("LazySource", [this] { return std::make_shared<FakeSource>(&m_log); }));
        h.AddIntegrationType(lazy("LazyPresence", [this] { return std::make_shared<FakePresence>(&m_log); }));
        // Its record is that of a working contact source, so it is listed and takes part in
        // searches. The fault shows up when the object is needed and make() returns null.
        Type broken = Type::Of(std::make_shared<FakeSource>());
        broken.record.name = "Broken";
        broken.make = [&made]() -> std::shared_ptr<QelIntegration> {
            made.append("Broken");
            return nullptr;
        };
        h.AddIntegrationType(broken);

        QCOMPARE(h.GetIntegrationNames(), (QStringList{"LazySource", "LazyPresence", "Broken"}));
        QCOMPARE(h.GetIntegrationNamesByMaxVersion("2.5.0.0").size(), 3);
        QCOMPARE(h.GetIntegrationTypes().at(1).record.addressBook, false);
        // Names, versions and the address book flag were all answered from the records, without
        // making an object.
        QVERIFY(made.isEmpty());

        RecordingDelegate delegate;
        h.FindIntegrationsWithGeneralSearchTerm("ann", "all", "req-s", &delegate);
        QVERIFY(h.DispatchQueue().waitUntilIdle(5s));
        QCOMPARE(made, (QStringList{"LazySource", "Broken"})); // the presence type stays unmade
        QCOMPARE(m_log.all(), QStringList{"search a ann"});

        h.FindIntegrationContactsByTelephoneNumber("+4930", "req-n", &delegate);
        QVERIFY(h.DispatchQueue().waitUntilIdle(5s));
        // Both requests reach the instance of the broken type, yet it is listed once: a failed
        // attempt is remembered and not repeated. LazySource also serves the second request with
        // the object it already has.
        QCOMPARE(made, (QStringList{"LazySource", "Broken", "LazyPresence"})); // each once
        QCOMPARE(m_log.all(), (QStringList{"search a ann", "search a +4930", "presence-search p +4930"}));
        QCOMPARE(h.GetIntegrations().size(), 2); // the broken one is left out
    }

    // A state goes to contact sources as well as presence types, and to instances without enabled
    // settings, as no GUID is enabled here. In the log, the last three digits are the flags, so
    // "101" is true, false, true.
    void presenceFanOutAndRecall()
    {
        configure({entry("FakeSource", "a"), entry("FakePresence", "p"), entry("Unregistered", "u")});
        const auto h = handler();
        h->RecallLastAvailabilityState(); // before any state: zeros and false
        QVERIFY(h->DispatchQueue().waitUntilIdle(5s));
        QCOMPARE(m_log.all(), (QStringList{"state a 0 0 000", "state p 0 0 000"}));

        h->SetAvailabilityState(3, -7, true, false, true);
        h->SetAvailabilityText("In a meeting");
        h->RecallLastAvailabilityState();
        QVERIFY(h->DispatchQueue().waitUntilIdle(5s));
        // The first two lines belong to the recall before any state was set. The final recall
        // repeats the values 3, -7 and 101 but not the text, and the source logs no line for the
        // text.
        QCOMPARE(m_log.all().mid(2), (QStringList{"state a 3 -7 101", "state p 3 -7 101", "text p In a meeting",
                                                  "state a 3 -7 101", "state p 3 -7 101"}));
    }

    // One latched object serves both "first" and "second", so a single release lets both tasks
    // through. The deliveries then follow the order of the instance list.
    void hostCallReturnsBeforeAnyTaskRuns()
    {
        configure({entry("LatchedSource", "first"), entry("LatchedSource", "second"), entry("FakeSource", "third")},
                  {"first", "second", "third"});
        QelIntegrationsHandler h(QStringList{"x"});
        auto latched = std::make_shared<LatchedSource>(&m_log);
        h.AddIntegration(latched);
        h.AddIntegration(std::make_shared<FakeSource>(&m_log));
        RecordingDelegate delegate;

        h.FindIntegrationContactsByTelephoneNumber("555", "req", &delegate);
        // Back on the host's thread while the first task is still held in the integration.
        QCOMPARE(delegate.count(), 0);
        // The task starts at some moment after the call has returned, so its arrival in the
        // integration has to be polled for.
        QTRY_COMPARE_WITH_TIMEOUT(latched->entered(), 1, 5000);
        QCOMPARE(delegate.count(), 0);
        // Here the wait is meant to run out: it proves that the held task still keeps the queue
        // busy. It is short because a correct run uses the full time.
        QVERIFY(!h.DispatchQueue().waitUntilIdle(50ms));
        latched->release();
        QVERIFY(h.DispatchQueue().waitUntilIdle(5s));

        const auto got = delegate.taken();
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].integrationUUID, QString("first"));
        QCOMPARE(got[1].integrationUUID, QString("second"));
        QCOMPARE(got[2].integrationUUID, QString("third"));
    }

    void requestFinishesWhenItsLastTaskHasRun()
    {
        configure({entry("LatchedSource", "first"), entry("FakePresence", "p"), entry("Unregistered", "u")},
                  {"first"});
        QelIntegrationsHandler h(QStringList{"x"});
        auto latched = std::make_shared<LatchedSource>(&m_log);
        h.AddIntegration(latched);
        h.AddIntegration(std::make_shared<FakePresence>(&m_log));
        RecordingDelegate delegate;
        int finished = 0;
        QObject context;

        h.FindIntegrationContactsByTelephoneNumber("555", "req-tracked", &delegate);
        // The request must count as unfinished from the moment the call returns, even if its first
        // task hasn't started. Otherwise a host that asks at once would take it for complete.
        QVERIFY(!RequestTracker::IsFinished("req-tracked"));
        RequestTracker::WhenFinished("req-tracked", &context, [&] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(latched->entered(), 1, 5000);
        // Gives a callback that was posted too early the chance to run, so that the zero below
        // means something.
        QCoreApplication::processEvents();
        QCOMPARE(finished, 0);
        latched->release();
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 5000);
        QVERIFY(RequestTracker::IsFinished("req-tracked"));
        // Deliveries can't tell a host when a request is done: three instances are configured, but
        // the presence type and the unregistered one deliver nothing.
        QCOMPARE(delegate.count(), 1);

        // A request that queued nothing is finished at once.
        m_profile->preferences().remove("QelIntegrations");
        h.FindIntegrationsWithGeneralSearchTerm("ann", "all", "req-empty", &delegate);
        RequestTracker::WhenFinished("req-empty", &context, [&] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 5000);
    }

    void queuesFromHostAndConfiguration_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<Queues>("host");
        QTest::addColumn<Queues>("expected");
        QTest::newRow("silent: the host's") << "" << Queues::PerType << Queues::PerType;
        QTest::newRow("silent, host silent: one") << "" << Queues::One << Queues::One;
        QTest::newRow("one over the host") << "one" << Queues::PerType << Queues::One;
        // The configured value is read without its surrounding spaces and without regard to case.
        QTest::newRow("per-type over the host") << " Per-Type " << Queues::One << Queues::PerType;
        // An unknown word is treated as if nothing were configured, so the host's choice holds and
        // no error is raised.
        QTest::newRow("unknown: the host's") << "both" << Queues::PerType << Queues::PerType;
    }
    void queuesFromHostAndConfiguration()
    {
        QFETCH(QString, configured);
        QFETCH(Queues, host);
        QFETCH(Queues, expected);
        InstallationConfig config;
        // The empty string in the rows stands for a configuration that is silent, so the key isn't
        // set at all.
        if (!configured.isEmpty())
            config.Set("handler", "queues", configured);
        m_profile.reset();
        m_profile = std::make_unique<TestServices>(TestServices::InMemory, config);
        QCOMPARE(QelIntegrationsHandler({"x"}, {}, {}, host).QueueMode(), expected);
    }

    // A hung instance of one type beside one of another that answers, over two requests.
    void aHungTypeHoldsBackOthersOnlyOnTheOneQueue_data()
    {
        QTest::addColumn<Queues>("queues");
        QTest::addColumn<QStringList>("whileHung");
        QTest::addColumn<QStringList>("afterwards");
        // With one queue, r1's "fast" stands behind "slow1", which is held, so nothing arrives
        // until the release. Afterwards everything comes in the order it was queued, request by
        // request.
        QTest::newRow("one queue: everything waits")
            << Queues::One << QStringList{}
            << QStringList{"r1 slow1", "r1 slow2", "r1 fast", "r2 slow1", "r2 slow2", "r2 fast"};
        // "fast" has its own queue and answers both requests while "slow1" hangs. The four slow
        // tasks keep their order among themselves: r1 before r2, and within each request slow1
        // before slow2.
        QTest::newRow("per type: only the hung type waits, in order")
            << Queues::PerType << QStringList{"r1 fast", "r2 fast"}
            << QStringList{"r1 fast", "r2 fast", "r1 slow1", "r1 slow2", "r2 slow1", "r2 slow2"};
    }
    void aHungTypeHoldsBackOthersOnlyOnTheOneQueue()
    {
        QFETCH(Queues, queues);
        QFETCH(QStringList, whileHung);
        QFETCH(QStringList, afterwards);
        configure({entry("LatchedSource", "slow1"), entry("LatchedSource", "slow2"), entry("FakeSource", "fast")},
                  {"slow1", "slow2", "fast"});
        QelIntegrationsHandler h({"x"}, {}, {}, queues);
        auto latched = std::make_shared<LatchedSource>(&m_log);
        h.AddIntegration(latched);
        h.AddIntegration(std::make_shared<FakeSource>(&m_log));
        RecordingDelegate delegate;
        // Turns each delivery into text such as "r1 fast". The list keeps growing over the test:
        // what was delivered during the hang is expected again, at the front, after the release.
        const auto delivered = [&] {
            QStringList out;
            for (const auto &d : delegate.taken())
                out.append(d.identifier + ' ' + d.integrationUUID);
            return out;
        };

        h.FindIntegrationContactsByTelephoneNumber("555", "r1", &delegate);
        h.FindIntegrationContactsByTelephoneNumber("556", "r2", &delegate);
        QTRY_COMPARE_WITH_TIMEOUT(latched->entered(), 1, 5000);
        // An empty expectation would match at once and prove nothing, so that row relies on the
        // failed idle wait below to give a wrong delivery time to arrive.
        if (!whileHung.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(delivered(), whileHung, 5000);
        // Asks the handler as a whole and not a single DispatchQueue(), because in per-type mode
        // the tasks are spread over more than one queue.
        QVERIFY(!h.WaitUntilIdle(50ms));
        QCOMPARE(delivered(), whileHung);
        QCOMPARE(latched->entered(), 1); // the type's object sees one task at a time
        // A request is done only once its last instance on every queue is.
        QVERIFY(!RequestTracker::IsFinished("r1"));
        QVERIFY(!RequestTracker::IsFinished("r2"));

        latched->release();
        QVERIFY(h.WaitUntilIdle(5s));
        QCOMPARE(delivered(), afterwards);
        // The two requests are polled for, since their finish may be noted slightly after the
        // queues have become idle.
        QTRY_VERIFY_WITH_TIMEOUT(RequestTracker::IsFinished("r1") && RequestTracker::IsFinished("r2"), 5000);
    }

    void aLateNetworkSearchDeliversNothingAtOnce_data()
    {
        QTest::addColumn<Queues>("queues");
        QTest::addColumn<int>("searched");
        QTest::newRow("one queue: every search runs") << Queues::One << 3;
        QTest::newRow("per type: the late ones are skipped") << Queues::PerType << 1;
    }
    void aLateNetworkSearchDeliversNothingAtOnce()
    {
        QFETCH(Queues, queues);
        QFETCH(int, searched);
        InstallationConfig config;
        // Sets the limit that the waiting requests are measured against. The services are replaced
        // before configure() is called, because the preferences it writes to belong to them.
        config.httpOperationTimeoutSeconds = 1;
        m_profile.reset();
        m_profile = std::make_unique<TestServices>(TestServices::InMemory, config);
        configure({entry("LatchedNetworkSource", "crm")}, {"crm"});
        QelIntegrationsHandler h({"x"}, {}, {}, queues);
        auto crm = std::make_shared<LatchedNetworkSource>(&m_log);
        h.AddIntegration(crm);
        HearingDelegate delegate;

        for (const char *request : {"r1", "r2", "r3"})
            h.FindIntegrationContactsByTelephoneNumber("555", request, &delegate);
        // Makes sure r1 is already inside the integration before the wait begins, so that r1 isn't
        // itself late and r2 and r3 are the two left waiting.
        QTRY_COMPARE_WITH_TIMEOUT(crm->entered(), 1, 5000);
        // 1200 ms is longer than the limit of 1 s, so both waiting requests are late by the time
        // the latch opens.
        QTest::qWait(1200); // past the operation time-out of the two behind it
        crm->release();
        QVERIFY(h.WaitUntilIdle(5s));

        // Per type, just r1 is searched and the two late ones are skipped. On the one queue,
        // lateness has no effect and all three searches run.
        QCOMPARE(m_log.all().size(), searched);
        const auto got = delegate.taken();
        QCOMPARE(got.size(), 3); // one delivery per instance and request, skipped or not
        QVERIFY(got[0].contacts.has_value());
        if (queues == Queues::PerType) {
            // A skipped request still follows the usual order of a failure: first the reason,
            // which states the configured 1 s, and then its own delivery with an empty optional.
            QCOMPARE(delegate.heard(),
                     (QStringList{"delivery r1",
                                  "failure r2 crm: queued behind a slow request of the same type for 1 s", "delivery r2",
                                  "failure r3 crm: queued behind a slow request of the same type for 1 s", "delivery r3"}));
            QVERIFY(!got[1].contacts.has_value());
            QVERIFY(!got[2].contacts.has_value());
        } else {
            QCOMPARE(delegate.heard(), (QStringList{"delivery r1", "delivery r2", "delivery r3"}));
        }
    }

    void aHungPresenceTypeDelaysOnlyItselfPerType()
    {
        configure({entry("LatchedPresence", "script"), entry("FakePresence", "lamp")});
        QelIntegrationsHandler h({"x"}, {}, {}, Queues::PerType);
        auto script = std::make_shared<LatchedPresence>(&m_log);
        h.AddIntegration(script);
        h.AddIntegration(std::make_shared<FakePresence>(&m_log));

        h.SetAvailabilityState(2, 7, false, false, false);
        h.SetAvailabilityState(1, 6, false, false, false);
        // The lamp gets both states, in order, while the script type is still held in its first
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(m_log.all(), (QStringList{"state lamp 2 7 000", "state lamp 1 6 000"}), 5000);
        QCOMPARE(script->entered(), 1);
        script->release();
        QVERIFY(h.WaitUntilIdle(5s));
        // After the release the script type gets both states too, oldest first; the second didn't
        // replace the one still waiting. The two lamp lines logged earlier are skipped.
        QCOMPARE(m_log.all().mid(2), (QStringList{"state script 2 7 000", "state script 1 6 000"}));
    }

    void instanceListIsReadAfreshOnEveryRequest()
    {
        const auto h = handler();
        RecordingDelegate delegate;
        configure({entry("FakeSource", "a")}, {"a"});
        h->FindIntegrationContactsByTelephoneNumber("1", "r1", &delegate);
        // The list changes right after the first request, perhaps before its task has run. That
        // request must still use the list as it was when it was made, so "search b 1" must not
        // appear. Instance "a" remains enabled from the first configure().
        configure({entry("FakeSource", "a"), entry("FakeSource", "b")}, {"b"});
        h->FindIntegrationContactsByTelephoneNumber("2", "r2", &delegate);
        QVERIFY(h->DispatchQueue().waitUntilIdle(5s));
        QCOMPARE(m_log.all(), (QStringList{"search a 1", "search a 2", "search b 2"}));
    }
};

// Defines a main() of its own, so this test class and TestQelIntegration have to be built as
// separate programs.
QTEST_GUILESS_MAIN(TestQelIntegrationsHandler)
#include "test_QelIntegrationsHandler.moc"

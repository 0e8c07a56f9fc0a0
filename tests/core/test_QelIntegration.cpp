/*
 * Drives integration types directly, without a handler, and checks what they answer, find and
 * deliver. Before a test runs, init() puts fresh TestServices in place; a test then stores an
 * instance's settings under its GUID, calls the type and reads back what a delegate recorded. The
 * checks follow the asynchronous calls at once without waiting, so a delivery has to be complete
 * when the call returns. Failure reasons take a separate path, from the note made inside a search
 * to the request's delegate or, failing that, to the hook of the services.
 */
#include "TestIntegrations.h"

#include "core/NonImplementationException.h"
#include "core/SourceFailureDelegate.h"
#include "platform/FailureReport.h"
#include "platform/Services.h"
#include "tests/support/TestServices.h"

#include <QTest>

using namespace Qel;
using namespace QelTest;

namespace {

// A source whose every search fails with one reason.
class FailingSource : public QelIntegrationType<FailingSource>
{
public:
    // The static local is built on the first call and shared from then on, so the returned
    // reference stays valid after the call.
    static const IntegrationTypeRecord &Record()
    {
        static const IntegrationTypeRecord record{.name = "FailingSource", .beta = false, .addressBook = true};
        return record;
    }
    // The note holds just the reason. The test below expects the request and instance beside it,
    // so those have to come from the asynchronous call that surrounds this search.
    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &, const QVariantMap &, const QString &) override
    {
        FailureReport::Note(QStringLiteral("HTTP 500 from https://crm.example.com/soap.php"));
        return std::nullopt;
    }
    // Forwarding to the standard version is what gives this type a delivery. The base operation
    // delivers nothing, as the BareType test shows.
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary, const QString &uuid,
                                      const QString &callingUUID, ContactResultDelegate *delegate) override
    {
        StandardAsyncGetContactsBySearchTerm(term, dictionary, uuid, callingUUID, delegate);
    }
};

} // namespace

class TestQelIntegration : public QObject
{
    Q_OBJECT

private:
    // Built anew for each test function and each data row, so settings stored under "g1" by one
    // row can't decide the result of the next.
    std::unique_ptr<TestServices> m_profile;

private slots:
    void init() { m_profile = std::make_unique<TestServices>(); }
    void cleanup() { m_profile.reset(); }

    void baseAnswersForATypeWithoutItsOwn()
    {
        const BareType bare;
        QCOMPARE(bare.TypeAddressbookIntegration(), false);
        QCOMPARE(bare.TypeMultipleInstances(), false);
        QCOMPARE(bare.TypeIntegrationName(), QString(""));
        // Needed beside the comparison above, because QString counts a null and an empty string as
        // equal. The name must be empty but not null.
        QVERIFY(!bare.TypeIntegrationName().isNull());
        QVERIFY(bare.TypeIntegrationImage().isNull());
        QCOMPARE(bare.TypeIntegrationIsAddressBook(), QString("NO"));
        QCOMPARE(bare.TypeIsBeta(), true);
        QCOMPARE(bare.TypeIntegrationVersion(), QString("0.0.0.0"));

        // A type's own static answers come back through the object, through a base pointer too.
        const std::unique_ptr<QelIntegration> source = std::make_unique<FakeSource>();
        QCOMPARE(source->TypeIntegrationName(), QString("FakeSource"));
        QCOMPARE(source->TypeIsBeta(), false);
        QCOMPARE(source->TypeAddressbookIntegration(), true);
        QCOMPARE(source->TypeIntegrationVersion(), QString("2.4.0.0"));
        QCOMPARE(source->TypeIntegrationIsAddressBook(), QString("NO")); // not declared: the base's
    }

    void baseOperationsFindAndDeliverNothing()
    {
        BareType bare;
        RecordingDelegate delegate;
        // An empty optional means no result at all, which differs from a search that ran and found
        // an empty list.
        QVERIFY(!bare.GetContactsByTelephoneNumber("123", {}, "g").has_value());
        QVERIFY(!bare.GetContactsBySearchTerm("ann", {}, "g").has_value());
        bare.AsyncGetContactsBySearchTerm("ann", {}, "g", "req", &delegate);
        QCOMPARE(delegate.count(), 0);
    }

    void getTestContactsRaises()
    {
        FakeSource source;
        try {
            source.GetTestContacts(QVariant());
            // QFAIL leaves the test function, so a call that returns normally can't pass
            // unnoticed.
            QFAIL("no exception");
        } catch (const NonImplementationException &e) {
            QCOMPARE(e.name(), QString("NON_IMPLEMENTATION_EXCEPTION."));
            QCOMPARE(e.reason(), QString("This method has not yet been implemented."));
        }
    }

    void integrationEnabled_data()
    {
        QTest::addColumn<QVariantMap>("entry");
        QTest::addColumn<QVariant>("stored"); // settings under "g1"; invalid: none
        QTest::addColumn<bool>("expected");
        const QVariantMap entry{{"QelIntegrationName", "FakeSource"}, {"QelIntegrationID", "g1"}};
        // The settings under "g1" say enabled, but the entry has no GUID that leads to them, so
        // the answer is false.
        QTest::newRow("entry without a GUID")
            << QVariantMap{{"QelIntegrationName", "FakeSource"}} << QVariant(QVariantMap{{"QelIntegrationEnabled", true}})
            << false;
        QTest::newRow("no stored settings") << entry << QVariant() << false;
        QTest::newRow("settings without the key") << entry << QVariant(QVariantMap{{"QelIntegrationName", "x"}}) << false;
        QTest::newRow("enabled true") << entry << QVariant(QVariantMap{{"QelIntegrationEnabled", true}}) << true;
        QTest::newRow("enabled false") << entry << QVariant(QVariantMap{{"QelIntegrationEnabled", false}}) << false;
        QTest::newRow("enabled as number 1") << entry << QVariant(QVariantMap{{"QelIntegrationEnabled", 1}}) << true;
        QTest::newRow("enabled as number 0") << entry << QVariant(QVariantMap{{"QelIntegrationEnabled", 0}}) << false;
        // A string where a dictionary is expected counts as not enabled and raises no error.
        QTest::newRow("settings not a dictionary") << entry << QVariant(QStringLiteral("junk")) << false;
    }
    void integrationEnabled()
    {
        QFETCH(QVariantMap, entry);
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        // An invalid variant stands for no settings, so the key is left absent and nothing is
        // written for it.
        if (stored.isValid())
            m_profile->preferences().setValue("g1", stored);
        FakeSource source;
        QCOMPARE(source.IntegrationEnabled(entry), expected);
    }

    void standardAsyncSearchDeliversExactlyOnce_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("disabled instance: nothing") << false;
        QTest::newRow("enabled instance: the result") << true;
    }
    // A disabled instance is delivered too: one result with the same identifiers but an empty
    // optional for the contacts. A host can therefore count one answer per request in both rows.
    void standardAsyncSearchDeliversExactlyOnce()
    {
        QFETCH(bool, enabled);
        m_profile->preferences().setValue("g1", QVariantMap{{"QelIntegrationEnabled", enabled}});
        FakeSource source;
        RecordingDelegate delegate;
        source.AsyncGetContactsBySearchTerm("Ann", {{"QelIntegrationName", "FakeSource"}, {"QelIntegrationID", "g1"}},
                                            "g1", "request-7", &delegate);
        const auto got = delegate.taken();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].identifier, QString("request-7"));
        QCOMPARE(got[0].source, QString("FakeSource"));
        QCOMPARE(got[0].integrationUUID, QString("g1"));
        QCOMPARE(got[0].contacts.has_value(), enabled);
        if (enabled) {
            QCOMPARE(got[0].contacts->size(), 1);
            // Compares addresses: a found contact points back to the very object that found it, so
            // that object must still exist when the pointer is used.
            QCOMPARE(got[0].contacts->first().INTERNALIntegrationFoundIn(), &source);
        }
    }

    // A failure goes to the delegate of the request that met it, before its delivery;
    // the Services' hook hears it only from a host whose delegate does not listen.
    void failuresReachTheRequestsOwnDelegate()
    {
        QStringList hook;
        // The hook receives the instance before the request, while the text puts the request
        // first: "g2" and "r2" become "r2 g2: ...".
        m_profile->services->failed = [&](const QString &instance, const QString &request, const QString &reason) {
            hook.append(QStringLiteral("%1 %2: %3").arg(request, instance, reason));
        };
        FailingSource source;
        HearingDelegate hearing;
        source.AsyncGetContactsBySearchTerm("ann", {}, "g1", "r1", &hearing);
        // Failures and deliveries share one list here, so the comparison proves their order as
        // well as their content.
        QCOMPARE(hearing.heard(), (QStringList{"failure r1 g1: HTTP 500 from https://crm.example.com/soap.php", "delivery r1"}));
        QVERIFY(hook.isEmpty());

        RecordingDelegate deaf;
        source.AsyncGetContactsBySearchTerm("ann", {}, "g2", "r2", &deaf);
        // The failure doesn't replace the delivery; this delegate still gets its one result.
        QCOMPARE(deaf.count(), 1);
        QCOMPARE(hook, (QStringList{"r2 g2: HTTP 500 from https://crm.example.com/soap.php"}));
    }

    // The handler's number look-up reaches presence types as well, so their search has to stay
    // silent towards the delegate or a host would receive results without a contact source.
    void presenceTypeNeverDelivers()
    {
        FakePresence presence;
        RecordingDelegate delegate;
        presence.AsyncGetContactsBySearchTerm("Ann", {{"QelIntegrationID", "g1"}}, "g1", "r", &delegate);
        QCOMPARE(delegate.count(), 0);
    }
};

// Supplies main() with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestQelIntegration)
#include "test_QelIntegration.moc"

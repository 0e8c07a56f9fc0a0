/*
 * Checks that IntegrationSettings splits an instance's dictionary between the preferences file and
 * the credential store and joins the two again on reading. The tests write through the settings
 * object and then look at the file's raw bytes and at the in-memory store directly, so a secret
 * that ends up in the wrong place is noticed even when Read() returns the right result. Further
 * tests cover a store that is unavailable, secrets already lying in clear in the file, concurrent
 * readers, and GUIDs that could collide as keys. A fresh profile is made for each test.
 */
#include "core/IntegrationSettings.h"
#include "core/QelIntegration.h"
#include "platform/SystemLog.h"
#include "tests/support/TestServices.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Qel;
using Status = IntegrationSettings::WriteStatus;

namespace {
// Adds nothing to the base class; it gives the tests an object on which to call
// IntegrationEnabled().
class EnabledProbe : public QelIntegration
{
};
} // namespace

class TestIntegrationSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QelTest::TestServices> m_profile;
    std::shared_ptr<MemoryCredentialStore> m_secrets;
    std::shared_ptr<Services> m_services;
    std::unique_ptr<IntegrationSettings> m_settings;

    // Reads from disk instead of asking the preferences object, so the tests see what was really
    // written. Gives an empty array when the file cannot be opened.
    QByteArray fileBytes() const
    {
        QFile f(m_services->preferences->filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        // Runs before each test function and replaces the members left by the one before, so no
        // settings or secrets carry over.
        m_profile = std::make_unique<QelTest::TestServices>();
        m_secrets = m_profile->secrets;
        m_services = m_profile->services;
        m_settings = std::make_unique<IntegrationSettings>(*m_services);
    }
    void cleanup()
    {
        // The settings were built on the profile's services, so they go first.
        m_settings.reset();
        m_profile.reset();
    }

    void secretsLiveOnlyInTheCredentialStore()
    {
        const QVariantMap settings{{"QelIntegrationName", "CRM"},
                                   {"QelIntegrationUsername", "ann"},
                                   {"QelIntegrationPassword", "pw-7f3a"},
                                   {"QelIntegrationSecurityToken", "tok-91"},
                                   {"QelIntegrationToken", "xt-1"},
                                   {"QelIntegrationSecret", "xs-2"},
                                   {"QelIntegrationEnabled", true}};
        QCOMPARE(m_settings->Write("g1", settings), Status::Saved);
        const QByteArray bytes = fileBytes();
        // Shows that the file was written and could be read; without this, the checks for absent
        // secrets would also pass on an empty array.
        QVERIFY(bytes.contains("ann"));
        // The last entry is a key, not a value: even the name of a secret field must not appear in
        // the file.
        for (const char *secret : {"pw-7f3a", "tok-91", "xt-1", "xs-2", "QelIntegrationPassword"})
            QVERIFY2(!bytes.contains(secret), secret);
        // One entry each for password, security token, token and secret.
        QCOMPARE(m_secrets->size(), 4);
        QCOMPARE(m_settings->Read("g1"), std::optional<QVariantMap>(settings));
    }

    void emptySecretIsKeptAsEmpty()
    {
        QCOMPARE(m_settings->Write("g1", {{"QelIntegrationPassword", ""}}), Status::Saved);
        const auto back = m_settings->Read("g1");
        // An empty secret is not the same as none: the key itself must come back, which comparing
        // the value alone would not show.
        QVERIFY(back->contains("QelIntegrationPassword"));
        QCOMPARE(back->value("QelIntegrationPassword").toString(), QString(""));
    }

    void aSecretLeftOutOfASaveIsRemoved()
    {
        m_settings->Write("g1", {{"QelIntegrationPassword", "old"}, {"QelIntegrationToken", "t"}});
        // Write() replaces the whole dictionary. The password is not in the new one, so it must
        // leave the credential store as well, taking the count from two to one.
        m_settings->Write("g1", {{"QelIntegrationToken", "t"}});
        QCOMPARE(m_settings->Read("g1"), std::optional<QVariantMap>(QVariantMap{{"QelIntegrationToken", "t"}}));
        QCOMPARE(m_secrets->size(), 1);
    }

    void legacyClearSecretIsReadThenMoved()
    {
        // Goes straight to the preferences, past IntegrationSettings, to put a secret in the file
        // in clear.
        m_services->preferences->setValue(
            "old", QVariantMap{{"QelIntegrationUsername", "bob"}, {"QelIntegrationPassword", "clear-pw"}});
        const auto legacy = m_settings->Read("old");
        QCOMPARE(legacy->value("QelIntegrationPassword").toString(), QString("clear-pw"));
        // Reading alone moves nothing; the clear text is still in the file until the next save.
        QVERIFY(fileBytes().contains("clear-pw"));

        // Saving the dictionary just as it was read is enough to move the secret out of the file
        // and into the store.
        QCOMPARE(m_settings->Write("old", *legacy), Status::Saved);
        QVERIFY(!fileBytes().contains("clear-pw"));
        QCOMPARE(m_secrets->read("old", "QelIntegrationPassword").value, QString("clear-pw"));
        QCOMPARE(m_settings->Read("old")->value("QelIntegrationPassword").toString(), QString("clear-pw"));
    }

    void unavailableStoreKeepsTheOtherKeysAndNoSecret()
    {
        m_secrets->setAvailable(false);
        SystemLog::Capture log;
        QCOMPARE(m_settings->Write("g1", {{"QelIntegrationUsername", "ann"},
                                          {"QelIntegrationPassword", "pw-x"},
                                          {"QelIntegrationEnabled", true}}),
                 Status::SecretNotSaved);
        QVERIFY(!fileBytes().contains("pw-x"));
        // The password key is missing altogether, not present with an empty value, while the other
        // two keys were saved in spite of the reported status.
        const auto back = m_settings->Read("g1");
        QCOMPARE(back, std::optional<QVariantMap>(QVariantMap{{"QelIntegrationUsername", "ann"},
                                                              {"QelIntegrationEnabled", true}}));
    }

    void removeTakesDictionaryAndSecrets()
    {
        m_settings->Write("g1", {{"QelIntegrationEnabled", true}, {"QelIntegrationPassword", "p"},
                                 {"QelIntegrationSecret", "s"}});
        // A second instance with a secret under the same key, to show that the removal stays
        // within "g1".
        m_settings->Write("g2", {{"QelIntegrationPassword", "other"}});
        m_settings->Remove("g1");
        QVERIFY(!m_settings->Read("g1").has_value());
        QVERIFY(!m_services->preferences->contains("g1"));
        QCOMPARE(m_secrets->read("g1", "QelIntegrationPassword").status, CredentialLookup::Absent);
        QCOMPARE(m_secrets->read("g1", "QelIntegrationSecret").status, CredentialLookup::Absent);
        QCOMPARE(m_settings->Read("g2")->value("QelIntegrationPassword").toString(), QString("other"));
        EnabledProbe probe;
        // With its dictionary gone, the instance counts as disabled.
        QVERIFY(!probe.IntegrationEnabled({{"QelIntegrationID", "g1"}}));
    }

    void integrationsReadThroughTheSettings()
    {
        m_settings->Write("g1", {{"QelIntegrationEnabled", true}, {"QelIntegrationPassword", "p"}});
        EnabledProbe probe;
        // The probe is given only the ID, so the enabled flag has to come from the stored
        // settings.
        QVERIFY(probe.IntegrationEnabled({{"QelIntegrationID", "g1"}}));
        m_settings->Write("g1", {{"QelIntegrationEnabled", false}});
        // Same probe object as before: the flag must be looked up again at each call, not
        // remembered from the first.
        QVERIFY(!probe.IntegrationEnabled({{"QelIntegrationID", "g1"}}));
    }

    void readersSeeAWholeOldOrNewDictionary()
    {
        // All three values carry the same number, so a mix of two saves can be recognised. The
        // password lives in the credential store and the others in the file, which makes this a
        // test of both being switched together.
        const auto version = [](int n) {
            return QVariantMap{{"QelIntegrationName", QString("name-%1").arg(n)},
                               {"QelIntegrationUsername", QString("user-%1").arg(n)},
                               {"QelIntegrationPassword", QString("pw-%1").arg(n)}};
        };
        // Written before the readers start, so they have no reason to find the instance missing.
        m_settings->Write("g1", version(0));
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        auto reader = [&] {
            while (!stop) {
                const auto s = m_settings->Read("g1");
                // A missing dictionary also counts as torn, since a save must never leave a gap
                // between the old and the new one.
                if (!s) {
                    ++torn;
                    continue;
                }
                // Skips the five characters of "name-": from "name-42" it keeps "42", and the
                // other two values must then be "user-42" and "pw-42".
                const QString n = s->value("QelIntegrationName").toString().mid(5);
                if (s->value("QelIntegrationUsername").toString() != "user-" + n
                    || s->value("QelIntegrationPassword").toString() != "pw-" + n)
                    ++torn;
                ++reads;
            }
        };
        std::thread r1(reader), r2(reader), r3(reader);
        for (int n = 1; n <= 150; ++n)
            m_settings->Write("g1", version(n));
        stop = true;
        // Joined before any check, because a failing check returns from the function at once: the
        // threads use local variables by reference, and destroying a std::thread that is not
        // joined ends the program.
        r1.join();
        r2.join();
        r3.join();
        // Without at least one completed read, a torn count of zero would prove nothing.
        QVERIFY(reads > 0);
        QCOMPARE(torn.load(), 0);
        QCOMPARE(m_settings->Read("g1"), std::optional<QVariantMap>(version(150)));
    }

    void legacyClearSecretStaysUntilASaveCanMoveIt_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::newRow("replace-style save") << false;
        QTest::newRow("merge-style save") << true;
    }
    void legacyClearSecretStaysUntilASaveCanMoveIt()
    {
        QFETCH(bool, merge);
        m_services->preferences->setValue(
            "old", QVariantMap{{"QelIntegrationUsername", "bob"}, {"QelIntegrationPassword", "clear-pw"}});
        // Changes the user name but carries the same password, so the save has both an ordinary
        // key to write and a secret to move.
        const QVariantMap edited{{"QelIntegrationUsername", "bobby"}, {"QelIntegrationPassword", "clear-pw"}};
        const auto save = [&] { return merge ? m_settings->Merge("old", edited) : m_settings->Write("old", edited); };

        m_secrets->setAvailable(false);
        // Unlike a new secret, which is left out when the store is unavailable, one already in the
        // file must stay there, or its only copy would be lost. The new user name is saved all the
        // same.
        QCOMPARE(save(), Status::SecretNotSaved);
        const auto kept = m_settings->Read("old");
        QCOMPARE(kept->value("QelIntegrationUsername").toString(), QString("bobby"));
        QCOMPARE(kept->value("QelIntegrationPassword").toString(), QString("clear-pw"));

        m_secrets->setAvailable(true);
        // The same save, repeated once the store answers, completes the move.
        QCOMPARE(save(), Status::Saved);
        QVERIFY(!fileBytes().contains("clear-pw"));
        QCOMPARE(m_secrets->read("old", "QelIntegrationPassword").value, QString("clear-pw"));
    }

    void aMergeWritesOnlyItsKeysOverWhatIsStoredNow()
    {
        QCOMPARE(m_settings->Write("g1", {{"QelIntegrationName", "CRM"}, {"QelIntegrationURL", "https://a/"}}),
                 Status::Saved);
        // Another writer (another process, say) changes the instance meanwhile.
        IntegrationSettings other(m_services->preferences, m_secrets);
        // Nothing tells m_settings about this write, so its own merge below must start from what
        // is stored now, not from what it saved earlier.
        QCOMPARE(other.Merge("g1", {{"QelIntegrationUsername", "ann"}}), Status::Saved);
        // Replaces the URL and adds a password; the name and the other writer's user name are not
        // mentioned and must survive.
        QCOMPARE(m_settings->Merge("g1", {{"QelIntegrationURL", "https://b/"}, {"QelIntegrationPassword", "pw"}}),
                 Status::Saved);
        QCOMPARE(m_settings->Read("g1"), std::optional<QVariantMap>(QVariantMap{{"QelIntegrationName", "CRM"},
                                                                              {"QelIntegrationURL", "https://b/"},
                                                                              {"QelIntegrationUsername", "ann"},
                                                                              {"QelIntegrationPassword", "pw"}}));
        // The quotes restrict the search to a whole JSON string, so "pw" inside a longer text
        // would not match.
        QVERIFY(!fileBytes().contains("\"pw\""));
    }

    void everyGuidHasSettingsOfItsOwn()
    {
        // Texts that would clash if slashes, backslashes or percent signs were treated carelessly
        // when a GUID is made into a key, along with the name under which the instance list itself
        // is stored.
        const QStringList guids{"a", "a/b", "a\\b", "a//b", "/a", "b", "%a", "%%a", "QelIntegrations",
                                "%QelIntegrations", "QelIntegrations/x"};
        const QVariantList list{QVariantMap{{"QelIntegrationID", "a"}}};
        m_services->preferences->setValue("QelIntegrations", list);
        // All are written before any is read back, so a GUID that overwrote another's settings
        // would be noticed below.
        for (const QString &guid : guids)
            QCOMPARE(m_settings->Write(guid, {{"QelIntegrationName", guid}}), Status::Saved);
        QCOMPARE(m_services->preferences->value("QelIntegrations").toList(), list);
        // Must remove "a" alone and leave "a/b", "a//b" and "/a" in place.
        QVERIFY(m_settings->Remove("a"));
        QVERIFY(!m_settings->Read("a"));
        // Starts after the removed "a". A missing dictionary becomes an empty map, whose name is
        // empty and so fails the comparison instead of reading an empty optional.
        for (const QString &guid : guids.mid(1))
            QCOMPARE(m_settings->Read(guid).value_or(QVariantMap()).value("QelIntegrationName").toString(), guid);
        QCOMPARE(m_settings->InstanceList(), list);
    }

    void settingsWrittenByEarlierVersionsStillRead()
    {
        // As an earlier version wrote it: the GUID itself is the key.
        QFile f(m_services->preferences->filePath());
        // Replaces the file while the preferences object from init() is already in use, so the
        // reads below also depend on the new contents being picked up.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"QelIntegrations": [{"QelIntegrationID": "4f1c2a9e-0b7d-4c55-9a61-2f0e8d3b7c10",
                                         "QelIntegrationName": "SugarCRM"}],
                   "4f1c2a9e-0b7d-4c55-9a61-2f0e8d3b7c10": {"QelIntegrationName": "CRM",
                                                            "QelIntegrationEnabled": true}})");
        // Closing writes out buffered data, so the settings read the complete text.
        f.close();
        const auto stored = m_settings->Read("4f1c2a9e-0b7d-4c55-9a61-2f0e8d3b7c10");
        QVERIFY(stored);
        // The list entry calls the instance "SugarCRM"; the name from its own dictionary is the
        // one expected here.
        QCOMPARE(stored->value("QelIntegrationName").toString(), QString("CRM"));
        QCOMPARE(m_settings->InstanceList().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestIntegrationSettings)
#include "test_IntegrationSettings.moc"

// The built `qel` run as a softphone's scripts would run it, against a temporary
// profile with a small vCard address book.

#include "tests/support/QelProcess.h"
#include "RawHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QDirIterator>

#include <QElapsedTimer>
#include <QLibraryInfo>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Run = QelTest::QelRun;

// The tests query this one number in many spellings. 30/123 45 67 reduces to 301234567, a run
// within the card's 49301234567, so digits alone find it. 030 1234567 and 0049 30 1234567 reduce
// to 0301234567 and 0049301234567, which do not occur in it, so they need real number comparison.
// Some tests derive variants with QByteArray::replace, which changes nothing when the text is not
// found, so keep the UID, N and FN lines spelled as they are.
const char *const kCard = "BEGIN:VCARD\r\n"
                          "VERSION:3.0\r\n"
                          "UID:ann-lee-1\r\n"
                          "N:Lee;Ann;;;\r\n"
                          "FN:Ann Lee\r\n"
                          "ORG:Acme\r\n"
                          "TEL;TYPE=WORK:+49 30 1234567\r\n"
                          "EMAIL:ann@acme.example\r\n"
                          "ADR;TYPE=WORK:;;Main St 1;Berlin;;10115;Germany\r\n"
                          "END:VCARD\r\n";

} // namespace

// Drives the built program as a child process and judges it by exit status, standard output and
// standard error. Qt Test runs init() before each test function and each data row, so every case
// starts with its own profile and one card, but no instance: a test adds the instances it needs
// first. The statuses pinned here are 0 for success or a match, 1 for nothing found or a failed
// action, 2 for a wrong command line, and 3 when nothing was found and an instance failed.
class TestQelCommands : public QObject
{
    Q_OBJECT

private:
    // Replacing the pointer in init() destroys the previous QTemporaryDir, which by default
    // deletes its folder, so instances and settings of one test never reach the next.
    std::unique_ptr<QTemporaryDir> m_profile;

    // Runs qel on the test's own profile in the inherited environment; tests that change the
    // environment or the profile path call QelTest::RunQel themselves.
    // concurrentProcessesLoseNoUpdate calls this from two threads at once, so it must go on
    // reading m_profile without changing any member.
    Run qel(const QStringList &arguments, const QByteArray &input = {})
    {
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), arguments, input);
    }
    // Returns the new instance's GUID without its line end, or an empty string when the add
    // failed. It cannot assert by itself, because QVERIFY leaves with a plain return and so
    // compiles only in void functions; callers check for an empty result where a later failure
    // would be hard to read.
    QString addAddressBook()
    {
        const Run added = qel({"add", "OS X Contacts"});
        if (added.status != 0)
            return {};
        return added.out.trimmed();
    }
    // Serves the checks that something is absent from the profile: a GUID after remove, or a
    // secret after set, whichever file it might have landed in.
    QByteArray allProfileBytes() const { return QelTest::ProfileBytes(m_profile->path()); }

private slots:
    void init()
    {
        m_profile = std::make_unique<QTemporaryDir>();
        // The folder has to exist before the card is opened, as QFile creates files but not
        // directories. The name addressbook is the one the address book type reads inside the
        // profile, as the warnings checked in sayWhatWillFindNothing show.
        QDir(m_profile->path()).mkpath("addressbook");
        QFile card(m_profile->filePath("addressbook/ann.vcf"));
        QVERIFY(card.open(QIODevice::WriteOnly));
        // The card reaches the disk when the QFile goes out of scope at the end of init(), before
        // a test starts qel. Tests that write cards in their own body call close() explicitly,
        // because there the QFile is still open when the program runs.
        card.write(kCard);
    }

    void addListAndRefuseASecondSingleInstance()
    {
        const QString guid = addAddressBook();
        // Anchored at both ends, the pattern shows that add prints the bare GUID and nothing else:
        // 36 characters of lower-case hex and hyphens, with no braces. A script can therefore
        // capture standard output as it is.
        QVERIFY2(QRegularExpression("^[0-9a-f-]{36}$").match(guid).hasMatch(), qPrintable(guid));
        const Run second = qel({"add", "OS X Contacts"});
        QCOMPARE(second.status, 1);
        // The refusal names the instance already there, so the user can go on with its GUID. It is
        // status 1, a valid request that cannot be met, while the unknown type below is a usage
        // error, status 2.
        QVERIFY2(second.err.contains(guid), qPrintable(second.err));
        const Run listed = qel({"instances"});
        QCOMPARE(listed.status, 0);
        QVERIFY(listed.out.contains(guid));
        QVERIFY(listed.out.contains("OS X Contacts"));
        QCOMPARE(qel({"add", "NoSuchType"}).status, 2);
    }

    // Started with its output closed, qel writes what it prints nowhere, never into a
    // file it opens for itself: the profile stays whole.
    void aClosedOutputAtStartCorruptsNothing()
    {
        // The final 1 is the descriptor of standard output. POSIX gives a newly opened file the
        // lowest free descriptor, so with 1 closed the next file qel opens could become its
        // standard output, and the printed GUID would then be written into that file.
        const Run added = QelTest::RunQelWithClosedStream(QStringLiteral(QEL_BINARY), m_profile->path(),
                                                          {"add", "OS X Contacts", "--name", "Closed"}, 1);
        QVERIFY2(added.status == 0, qPrintable(added.err));
        const Run listed = qel({"instances"});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.out.contains("Closed"), qPrintable(listed.out + listed.err));
        QDirIterator files(m_profile->path(), {"*.json"}, QDir::Files, QDirIterator::Subdirectories);
        // Without this check a profile holding no JSON file would skip the loop and pass without
        // having tested anything.
        QVERIFY(files.hasNext());
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Stray text before, inside or after the document makes the parse fail, since Qt also
            // reports data left over after the closing bracket. A GUID printed into the file would
            // show up here.
            QJsonParseError error{};
            QJsonDocument::fromJson(file.readAll(), &error);
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(file.fileName() + ": " + error.errorString()));
        }
    }

    void lookupOutputs()
    {
        const QString guid = addAddressBook();
        QVERIFY(!guid.isEmpty());

        // Separators are dropped and a missing country code does not matter here: the digits
        // 301234567 are the end of the card's 49301234567.
        const Run table = qel({"lookup", "30/123 45 67"});
        QCOMPARE(table.status, 0);
        QVERIFY2(table.out.contains("Ann Lee [Acme]"), qPrintable(table.out + table.err));
        QVERIFY(table.out.contains("+49 30 1234567"));
        // The count goes to standard error, which keeps standard output to the table alone.
        QVERIFY2(table.err.contains("1 contact(s)"), qPrintable(table.err));

        const Run json = qel({"lookup", "+49301234567", "--json"});
        QCOMPARE(json.status, 0);
        // JSON output is one object to a line, so a script can read it line by line; one contact
        // gives exactly one non-empty line.
        const QStringList lines = json.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        const QJsonObject object = QJsonDocument::fromJson(lines.first().toUtf8()).object();
        QCOMPARE(object.value("ContactStr").toString(), QString("Ann Lee [Acme]"));
        QCOMPARE(object.value("ForeignID").toString(), QString("ann-lee-1"));
        QCOMPARE(object.value("ForeignKey").toString(), QString("OS X Contacts"));
        // The result carries both the type and the instance it came from. For an instance added
        // without --name the instance name equals the type name, as the next two checks show.
        QCOMPARE(object.value("QelIntegrationID").toString(), guid);
        QCOMPARE(object.value("QelIntegrationName").toString(), QString("OS X Contacts"));
        QCOMPARE(object.value("QelIntegrationInstanceName").toString(), QString("OS X Contacts"));
        QVERIFY(!object.contains("TYPE")); // unset fields are left out

        const Run name = qel({"lookup", "+49-30-123 4567", "--name-only"});
        QCOMPARE(name.status, 0);
        QCOMPARE(name.out, QString("Ann Lee [Acme]\n"));

        // An unknown number is status 1, while a missing number or two output formats at once is
        // status 2, so a script can tell an unknown caller from its own mistake.
        QCOMPARE(qel({"lookup", "555 0000 999"}).status, 1);
        QCOMPARE(qel({"lookup"}).status, 2);
        QCOMPARE(qel({"lookup", "1", "--json", "--name-only"}).status, 2);
    }

    // A look-up in the address book alone starts the core without what other types,
    // the settings views and the credential store need; the numbers module only when
    // the digits do not settle the answer (the card holds +49 30 1234567).
    void anAddressBookLookUpLoadsOnlyTheCore()
    {
        QVERIFY(!addAddressBook().isEmpty());
        // Cy's second number ends as the one looked for does, but her first holds its
        // digits: she is found whatever the second says.
        QFile cy(m_profile->filePath("addressbook/cy.vcf"));
        QVERIFY(cy.open(QIODevice::WriteOnly));
        cy.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cole;Cy;;;\r\nUID:cy-1\r\nTEL:+49 30 1234567\r\n"
                 "TEL:0171 7654567\r\nEND:VCARD\r\n");
        cy.close();
        // The entry libqel also matches the core library itself, which every run needs; that is
        // why it is taken out of the result before the check for emptiness.
        const QStringList others{"libQt6Widgets", "libQt6Gui", "libQt6UiTools", "libcurl", "libssl", "libcrypto", "libsecret",
                                 "libodbc", "libhidapi", "libudev", "libQt6DBus", "libQt6Network", "libqel", "libphonenumber"};
        const QelTest::LoadedRun settled =
            QelTest::RunQelTracingLoads(QStringLiteral(QEL_BINARY), m_profile->path(), {"lookup", "30/123 45 67"});
        QCOMPARE(settled.run.status, 0);
        QVERIFY2(settled.run.out.contains("Ann Lee [Acme]") && settled.run.out.contains("Cy Cole"),
                 qPrintable(settled.run.out + settled.run.err));
        // Shows that the tracing recorded something. With an empty list the check for unwanted
        // libraries below would pass whatever qel had loaded.
        QVERIFY2(settled.objects.contains("libqelintegration.so.2"), qPrintable(settled.objects.join(' ')));
        QStringList unwanted = QelTest::LoadedAmong(settled.objects, others);
        unwanted.removeAll("libqelintegration.so.2"); // every other libqel* is a module or a part of qel
        QVERIFY2(unwanted.isEmpty(), qPrintable(unwanted.join(' ')));

        // Written with 00 the digits differ: only the comparison finds the card.
        const QelTest::LoadedRun compared =
            QelTest::RunQelTracingLoads(QStringLiteral(QEL_BINARY), m_profile->path(), {"lookup", "0049 30 1234567"});
        QCOMPARE(compared.run.status, 0);
        QVERIFY2(compared.run.out.contains("Ann Lee [Acme]"), qPrintable(compared.run.out + compared.run.err));
        unwanted = QelTest::LoadedAmong(compared.objects, others);
        // The opposite of the first run: 00493012345678-style spellings do not occur in the card's
        // digits, so the numbers module has to be loaded. Then it and what it brings along are
        // removed, and nothing else from the list may remain.
        QVERIFY2(unwanted.contains("libqelnumbers.so"), qPrintable(unwanted.join(' ')));
        unwanted.removeIf([](const QString &object) {
            return object == "libqelintegration.so.2" || object.startsWith("libqelnumbers.so") || object.startsWith("libphonenumber");
        });
        QVERIFY2(unwanted.isEmpty(), qPrintable(unwanted.join(' ')));
    }

    // A core whose modules are missing still answers from the address book; each type
    // without its module is named once in the log.
    void missingModulesLeaveTheCoreWorking()
    {
        QVERIFY(!addAddressBook().isEmpty());
        QTemporaryDir lib;
        // The core library is copied alone into an empty folder. The log lines checked below show
        // that modules are looked for in qelintegration/modules beside the library, which does not
        // exist here, so every module is missing without the build tree being touched.
        QVERIFY(QFile::copy(QStringLiteral(QEL_CORE_LIBRARY), lib.filePath("libqelintegration.so.2")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_LIBRARY_PATH", lib.path()); // before qel's own search path
        const Run found = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {"lookup", "30/123 45 67"}, {},
                                          environment);
        QCOMPARE(found.status, 0);
        QVERIFY2(found.out.contains("Ann Lee [Acme]"), qPrintable(found.out + found.err));
        const QString folder = lib.filePath("qelintegration/modules");
        // Counting rather than searching catches a message that is repeated, for example once for
        // each place that asks for the type.
        QCOMPARE(found.err.count("no module of the integration type SugarCRM was found in " + folder), 1);
        // The digits settled that one. A number only a comparison would find is then
        // compared by its digits alone, and it says so once.
        QCOMPARE(found.err.count("no numbers module was found"), 0);
        // The leading 0 makes the digits 0301234567, which the card's 49301234567 does not
        // contain. Only a comparison that knows the region could match them, and the module for it
        // is missing.
        const Run compared = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {"lookup", "030 1234567"}, {},
                                             environment);
        // Status 1 and not 3: a missing numbers module narrows what is found, but the address book
        // still counts as having answered.
        QCOMPARE(compared.status, 1);
        QCOMPARE(compared.err.count("no numbers module was found in " + folder + "; numbers match by their digits alone"), 1);
    }

    // The region numbers without a country code are read in, as the locale gives it,
    // and the 00 that needs none; the card holds +49 30 1234567.
    void theRegionOfNumbersComesFromTheLocale_data()
    {
        // Each row sets the two locale variables, the number to look up and a piece of text
        // expected on standard error. An empty telephone column stands for a variable that is not
        // set at all.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("telephone");
        QTest::addColumn<QString>("called");
        QTest::addColumn<QString>("said");
        // LANG alone would give no region, so finding the card shows that LC_TELEPHONE was
        // consulted. Read as a German number, 030 1234567 loses its trunk 0 and becomes +49 30
        // 1234567.
        QTest::newRow("LC_TELEPHONE over LANG") << "C" << "de_DE.UTF-8" << "030 1234567"
                                                << "numbers without a country code are read as DE (from LC_TELEPHONE)";
        // C.UTF-8 names no country, so a national number could not be completed. 0049 needs none:
        // with 00 read as the international prefix it is +49 30 1234567.
        QTest::newRow("no region: 00 is the international prefix")
            << "C.UTF-8" << "" << "0049 30 1234567" << "a leading 00 is read as the international prefix";
    }
    void theRegionOfNumbersComesFromTheLocale()
    {
        QFETCH(QString, lang);
        QFETCH(QString, telephone);
        QFETCH(QString, called);
        QFETCH(QString, said);
        QVERIFY(!addAddressBook().isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides every other locale variable, so a value inherited from the machine
        // running the tests would hide both columns.
        environment.remove("LC_ALL");
        environment.insert("LANG", lang);
        if (telephone.isEmpty())
            environment.remove("LC_TELEPHONE");
        else
            environment.insert("LC_TELEPHONE", telephone);
        // Spaced otherwise than the card, so the digits alone do not find it.
        const Run found = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {"lookup", called, "--name-only"},
                                          {}, environment);
        // Checked before the status, so that a failure prints how qel says it read the number.
        QVERIFY2(found.err.contains(said), qPrintable(found.err));
        QCOMPARE(found.status, 0);
        QCOMPARE(found.out, QString("Ann Lee [Acme]\n"));
    }

    // Instances are made and removed from the types' records: no settings view, no part.
    void addAndRemoveNeedNoWindow()
    {
        QTemporaryDir install;
        QVERIFY(QDir(install.path()).mkdir("bin"));
        // The binary is copied into an otherwise empty installation, so the window part that sits
        // beside the real one cannot be found from here. Only the core library is made reachable,
        // through LD_LIBRARY_PATH on the next lines.
        QVERIFY(QFile::copy(QStringLiteral(QEL_BINARY), install.filePath("bin/qel")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_LIBRARY_PATH", QFileInfo(QStringLiteral(QEL_CORE_LIBRARY)).absolutePath());
        const auto run = [&](const QStringList &arguments) {
            return QelTest::RunQel(install.filePath("bin/qel"), m_profile->path(), arguments, {}, environment);
        };
        // The type is given in lower case, and Lync is known only with the beta flag;
        // typeNamesInAnyCaseAndBetaOnlyAsItsOwnArgument shows that without it the type is unknown.
        const Run added = run({"add", "lync", "-BETA"});
        QCOMPARE(added.status, 0);
        const QString guid = added.out.trimmed();
        const Run shown = run({"show", guid});
        // The defaults are written on add although no settings view could run, so they must come
        // from the type's record. The name is stored as Lync, not as it was typed.
        for (const char *line : {"QelIntegrationName = Lync", "QelIntegrationEnabled = true", "QelIntegrationStateUpdate = false",
                                 "QelIntegrationBusyInCall = false"})
            QVERIFY2(shown.out.contains(line), qPrintable(shown.out + shown.err));
        const Run window = run({"settings", guid});
        // Opening the window is the one command here that cannot do without the missing part. It
        // fails with status 1 and names the part, while add, show and remove work.
        QCOMPARE(window.status, 1);
        QVERIFY2(window.err.contains("needs qel's window part"), qPrintable(window.err));
        QCOMPARE(run({"remove", guid}).status, 0);
        QVERIFY(!allProfileBytes().contains(guid.toUtf8()));
    }

    void searchBySource()
    {
        const QString guid = addAddressBook();
        QCOMPARE(qel({"search", "acme"}).status, 0);
        QCOMPARE(qel({"search", "acme", "--source", guid}).status, 0);
        // A source that names no instance is a usage error, status 2, and is not treated as a
        // search that found nothing, which is status 1 as on the next line.
        QCOMPARE(qel({"search", "acme", "--source", "not-an-instance"}).status, 2);
        QCOMPARE(qel({"search", "nobody-matches-this"}).status, 1);
    }

    void disabledInstanceFindsNothing()
    {
        const QString guid = addAddressBook();
        QCOMPARE(qel({"set", guid, "QelIntegrationEnabled=false"}).status, 0);
        // Reads the setting back from a second process, so the look-up below is known to run
        // against a stored value.
        const Run shown = qel({"show", guid});
        QVERIFY2(shown.out.contains("QelIntegrationEnabled = false"), qPrintable(shown.out));
        const Run disabled = qel({"lookup", "+49 30 1234567"});
        // A disabled instance is skipped and does not count as failed, so the status is 1 and not
        // 3. The warning is what tells the user why a number that is in the card was not found.
        QCOMPARE(disabled.status, 1);
        QVERIFY2(disabled.err.contains("qel: warning: OS X Contacts (OS X Contacts) is disabled"), qPrintable(disabled.err));
    }

    void sayWhatWillFindNothing()
    {
        const QString book = addAddressBook();
        // Removing the folder after the instance was added leaves a configured address book with
        // nothing to read. That counts as a failure, unlike the folder without cards in
        // sayWhenTheFolderHoldsNoCard.
        QDir(m_profile->filePath("addressbook")).removeRecursively();
        const Run crm = qel({"add", "SugarCRM", "--name", "CRM"});
        // With the user name set, the address is the one required setting left, so the warning
        // checked below can name QelIntegrationURL alone.
        QCOMPARE(qel({"set", crm.out.trimmed(), "QelIntegrationUsername=ann"}).status, 0);
        const Run run = qel({"lookup", "+49 30 1234567"});
        QCOMPARE(run.status, 3); // both instances failed: neither can answer as configured
        // The view stored an empty address: the reason says what that led to.
        QVERIFY2(run.err.contains("qel: CRM (SugarCRM) failed: not an absolute http or https address"), qPrintable(run.err));
        QVERIFY2(run.err.contains("qel: OS X Contacts (OS X Contacts) failed: the address book folder "), qPrintable(run.err));
        // Three separate lines speak of the same folder: the failure of the instance, this warning
        // with the full path, and the library's log line below. Each has its own prefix, so each
        // is checked separately.
        QVERIFY2(run.err.contains("qel: warning: the address book folder " + m_profile->filePath("addressbook") + " does not exist"),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains("qel: warning: CRM (SugarCRM) has no value for QelIntegrationURL; it finds nothing until "
                                  "they are set"),
                 qPrintable(run.err));
        // The library's own line says the same from its side.
        QVERIFY2(run.err.contains("qel: log: OS X Contacts: the address book folder"), qPrintable(run.err));
    }

    // A folder that is there but holds no card, nor do its collections: said, not
    // silently nothing.
    void sayWhenTheFolderHoldsNoCard()
    {
        addAddressBook();
        const QString folder = m_profile->filePath("addressbook");
        QDir(folder).removeRecursively();
        // Rebuilds the folder with one subfolder and a file that is no vCard, so the search has
        // something to descend into and reject. An empty folder would not show that subfolders are
        // covered.
        QVERIFY(QDir().mkpath(folder + "/contacts"));
        QFile notes(folder + "/contacts/notes.txt");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        const Run run = qel({"lookup", "+49 30 1234567"});
        // An existing folder without cards is a valid answer of no match, hence 1; the missing
        // folder in sayWhatWillFindNothing is a failed instance and gives 3.
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("qel: warning: the address book folder " + folder + " holds no vCard file, nor do its subfolders"),
                 qPrintable(run.err));
    }

    void secretsNeverInTheProfileOrShown()
    {
        const QString guid = qel({"add", "SugarCRM", "--name", "CRM"}).out.trimmed();
        QVERIFY(!guid.isEmpty());
        // A secret given as KEY=value is refused as a usage error. The last check of this test
        // shows that the refusal comes before anything is stored: the text on-the-command-line is
        // nowhere in the profile.
        QCOMPARE(qel({"set", guid, "QelIntegrationPassword=on-the-command-line"}).status, 2);
        // With --secret the argument names just the key, and the value is read as a line from
        // standard input.
        const Run set = qel({"set", guid, "--secret", "QelIntegrationPassword"}, "s3cr3t-value-42\n");
        QCOMPARE(set.status, 0);
        QCOMPARE(qel({"set", guid, "QelIntegrationUsername=ann", "Retries=3"}).status, 0);
        const Run shown = qel({"show", guid});
        QCOMPARE(shown.status, 0);
        // show tells that a password is stored without giving its value. Ordinary settings,
        // including the unknown key Retries, are printed in full.
        QVERIFY(shown.out.contains("QelIntegrationPassword = ********"));
        QVERIFY(shown.out.contains("QelIntegrationUsername = ann"));
        QVERIFY(shown.out.contains("Retries = 3"));
        QVERIFY(!shown.out.contains("s3cr3t-value-42"));
        QVERIFY(!allProfileBytes().contains("s3cr3t-value-42"));
        QVERIFY(!allProfileBytes().contains("on-the-command-line"));
    }

    void removeTakesEverything()
    {
        const QString guid = addAddressBook();
        QCOMPARE(qel({"remove", guid}).status, 0);
        QVERIFY(!qel({"instances"}).out.contains(guid));
        QCOMPARE(qel({"show", guid}).status, 2);
        // Goes beyond the listing: the GUID may not survive in any profile file, so no orphaned
        // settings of the removed instance stay behind.
        QVERIFY(!allProfileBytes().contains(guid.toUtf8()));
        // A second remove meets an unknown GUID and is a usage error, just as show is above; it
        // does not silently succeed.
        QCOMPARE(qel({"remove", guid}).status, 2);
        QVERIFY(!addAddressBook().isEmpty()); // a single-instance type can be added again
    }

    void writesThatFailSayNoAndPrintNoGuid()
    {
        // A regular file stands where a parent folder would be needed, so the profile path below
        // it cannot be created. Unlike a folder without write permission, this also fails when the
        // tests run as root.
        QFile blocker(m_profile->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString impossible = m_profile->filePath("blocker/profile");
        const Run added = QelTest::RunQel(QStringLiteral(QEL_BINARY), impossible, {"add", "OS X Contacts"});
        QCOMPARE(added.status, 1);
        // Standard output must stay empty, because a script takes whatever add prints as the GUID
        // of a saved instance.
        QCOMPARE(added.out, QString());
        QVERIFY2(added.err.contains("could not be saved"), qPrintable(added.err));
    }

    void concurrentProcessesLoseNoUpdate()
    {
        const QString guid = addAddressBook();
        QVERIFY(!guid.isEmpty());
        constexpr int perProcess = 25;
        // Two writers at once, as two scripts of a user would: sets of different keys
        // into one instance, and adds of new instances.
        const auto writer = [&](const QString &prefix) {
            // The statuses are collected and judged after both writers are done. A QVERIFY in here
            // would leave the lambda and not the test, and would not compile beside the returned
            // list.
            QList<int> statuses;
            for (int i = 0; i < perProcess; ++i) {
                // Key and value share the counter, for example a7=7 from one writer and b7=7 from
                // the other. The keys never collide, so every one of them must survive even though
                // both processes rewrite the same instance.
                statuses.append(qel({"set", guid, QStringLiteral("%1%2=%3").arg(prefix).arg(i).arg(i)}).status);
                statuses.append(qel({"add", "SugarCRM", "--name", prefix + QString::number(i)}).status);
            }
            return statuses;
        };
        QList<int> a, b;
        // One writer runs in the second thread and the other in the test's own. The list b is
        // written by the second thread and read only after join(), so it needs no lock.
        std::thread other([&] { b = writer("b"); });
        a = writer("a");
        other.join();
        QVERIFY(!a.contains(-1) && !b.contains(-1));
        // Two writers, each with 25 sets and 25 adds, make 100 runs, and every one has to report
        // success: waiting for the other process is allowed, giving up is not.
        QCOMPARE(a.count(0) + b.count(0), 4 * perProcess);

        const Run shown = qel({"show", guid});
        // The expected line for a7 is two spaces, then a7 = 7 and a line end. The line end
        // matters, as a1 = 1 would otherwise also match the start of a1 = 12. The second arg()
        // fills both places of %2 with the same number.
        for (const QString prefix : {"a", "b"})
            for (int i = 0; i < perProcess; ++i)
                QVERIFY2(shown.out.contains(QStringLiteral("  %1%2 = %2\n").arg(prefix).arg(i)),
                         qPrintable(QStringLiteral("%1%2 lost").arg(prefix).arg(i)));
        const QStringList rows = qel({"instances"}).out.split('\n', Qt::SkipEmptyParts);
        // With 25 adds from each writer this is 2 + 1 + 50 = 53 rows. A lost add would give fewer,
        // even though its own process had reported success.
        QCOMPARE(rows.size(), 2 + 1 + 2 * perProcess); // header, rule, the address book, the adds
        QCOMPARE(rows.filter("not configured").size(), 0); // every entry has its settings
    }

    void dataCannotDriveTheTerminal()
    {
        QFile card(m_profile->filePath("addressbook/evil.vcf"));
        QVERIFY(card.open(QIODevice::WriteOnly));
        // The family name holds a vCard-escaped line break, the given name an escape sequence with
        // a bell, and the company U+202E, which reverses the text direction. The literal is split
        // before evil because a hex escape takes in every hex digit that follows, and e is one.
        // There is no FN line, so the name shown is built from N.
        card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:evil-1\r\n"
                   "N:Mallory\\necho owned;Eve\x1b]2\x07;;;\r\n"
                   "ORG:Acme\xe2\x80\xae" "evil\r\n"
                   "TEL:+49 30 7654321\r\nEND:VCARD\r\n");
        card.close();
        QVERIFY(!addAddressBook().isEmpty());

        const Run table = qel({"lookup", "+49 30 7654321"});
        QCOMPARE(table.status, 0);
        // Both streams are checked, since a name may also turn up in a message on standard error.
        for (const QString &bad : {QString("\x1b"), QString("\x07"), QString(QChar(0x202E)), QString("\necho owned")})
            QVERIFY2(!table.out.contains(bad) && !table.err.contains(bad), qPrintable(table.out));
        // The line break in the family name would add a fourth line if it were printed as it is.
        QCOMPARE(table.out.count('\n'), 3); // header, rule, one contact

        const Run name = qel({"lookup", "+49 30 7654321", "--name-only"});
        QCOMPARE(name.out.count('\n'), 1);
        // The line break inside the name has become a space, so one contact stays on one line and
        // a script reading line by line sees one name.
        QVERIFY2(name.out.startsWith("Eve") && name.out.contains("Mallory echo owned"), qPrintable(name.out));

        const Run json = qel({"lookup", "+49 30 7654321", "--json"});
        QCOMPARE(json.out.count('\n'), 1);
        // In JSON the characters are escaped and not replaced. Control characters must be escaped
        // there anyway; U+202E need not be, but would still act on a terminal that shows the
        // output. Parsing brings back the exact value, as the check below shows.
        QVERIFY2(json.out.contains("\\u001b]2\\u0007") && json.out.contains("\\u202e"), qPrintable(json.out));
        const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QVERIFY(object.value("ContactStr").toString().contains(QChar(0x1b))); // the value itself is exact
    }

    void typesTheConfigurationAddsCanBeAdded()
    {
        // ODBC is neither listed nor accepted until the configuration names it, which shows that
        // the change further down comes from the file.
        QVERIFY(!qel({"types"}).out.contains("ODBC"));
        QCOMPARE(qel({"add", "ODBC"}).status, 2);
        QFile config(m_profile->filePath("qelintegration.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The list also holds a name that no type has. It is reported in the log and skipped, and
        // the valid entry beside it still takes effect.
        config.write("[integrations]\nadditionalTypes=ODBC, NoSuchType\n");
        config.close();
        const Run types = qel({"types"});
        QVERIFY2(types.out.contains("ODBC"), qPrintable(types.out));
        QVERIFY2(types.err.contains("qel: log: QelIntegration: the installation configuration names the integration "
                                    "type NoSuchType"),
                 qPrintable(types.err));
        const Run added = qel({"add", "ODBC", "--name", "Contacts DB"});
        QCOMPARE(added.status, 0);
        const Run shown = qel({"show", added.out.trimmed()});
        QVERIFY2(shown.out.contains("QelIntegrationName = Contacts DB") && shown.out.contains("QelIntegrationDSN = "),
                 qPrintable(shown.out));
        QCOMPARE(qel({"lookup", "+49 30 1234567", "--quiet"}).status, 1); // no address book here; ODBC finds nothing
    }

    void usageErrorsAndMessages_data()
    {
        // The body is shared by all rows: it runs the arguments, compares the status and looks for
        // the text on standard error. The version and settings rows get a further check of
        // standard output.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty number") << QStringList{"lookup", ""} << 2 << "not an empty text";
        QTest::newRow("blank term") << QStringList{"search", "  "} << 2 << "not an empty text";
        QTest::newRow("zero time-out") << QStringList{"lookup", "123", "--timeout", "0"} << 2
                                       << "a positive number of seconds";
        // A leading hyphen makes the number look like an option. The message shows the spelling
        // that works, and the next row uses it: after -- the number is accepted and looked up,
        // which ends in status 1 because nothing is configured.
        QTest::newRow("a number starting with -") << QStringList{"lookup", "-1234"} << 2 << "qel lookup -- -1234";
        QTest::newRow("after --") << QStringList{"lookup", "--", "-1234"} << 1 << "nothing found";
        QTest::newRow("unknown GUID for set") << QStringList{"set", "no-such", "A=1"} << 2 << "no instance no-such";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "";
        QTest::newRow("unknown availability state") << QStringList{"presence", "--state", "7", "--device", "0"} << 2
                                                    << "--state takes 0 (neither), 1 (available) or 2 (busy)";
        QTest::newRow("settings help without a display") << QStringList{"settings", "--help"} << 0 << "";
    }
    void usageErrorsAndMessages()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, says);
        const Run run = qel(arguments);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
        // Scripts may parse this line, so the whole output is matched: the name, a version of
        // three numbers and one line end.
        if (arguments.first() == "--version")
            QVERIFY2(QRegularExpression("^qel \\(QelIntegration\\) \\d+\\.\\d+\\.\\d+\n$").match(run.out).hasMatch(),
                     qPrintable(run.out));
        if (arguments.first() == "settings")
            QVERIFY(run.out.startsWith("Usage: qel settings GUID"));
    }

    void profilesThatCannotBe()
    {
        // An empty path and a path that is a regular file are both wrong arguments, status 2. In
        // writesThatFailSayNoAndPrintNoGuid the path only turns out to be unusable when saving,
        // which gives 1.
        QCOMPARE(QelTest::RunQel(QStringLiteral(QEL_BINARY), QString(), {"instances"}).status, 2);
        QCOMPARE(QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->filePath("addressbook/ann.vcf"), {"instances"}).status,
                 2);
    }

    void typeNamesInAnyCaseAndBetaOnlyAsItsOwnArgument()
    {
        const Run added = qel({"add", "os x contacts"});
        QCOMPARE(added.status, 0);
        QVERIFY(qel({"instances"}).out.contains("OS X Contacts"));
        // "-BETA" as the value of --name is a name, not the host's flag.
        const Run lync = qel({"add", "Lync", "--name", "-BETA"});
        // Here -BETA was consumed as the instance name, so the beta types stay hidden and Lync is
        // unknown. As an argument of its own, and in lower case too, it enables them, as the last
        // line shows.
        QCOMPARE(lync.status, 2);
        QVERIFY2(lync.err.contains("unknown type"), qPrintable(lync.err));
        QCOMPARE(qel({"add", "Lync", "-beta"}).status, 0);
    }

    void aStaleDisplayStopsNoCommand()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", "127.0.0.1:57"); // nothing answers there
        // With Wayland and any forced Qt platform removed, the dead X display is the only one qel
        // could try, so a command that touched a display would show it.
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        const auto run = [&](const QStringList &arguments) {
            return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), arguments, {}, environment);
        };
        const Run added = run({"add", "OS X Contacts"});
        QCOMPARE(added.status, 0);
        QCOMPARE(run({"lookup", "+49 30 1234567"}).status, 0);
        // Look-up and presence have to succeed although DISPLAY is set: its mere presence must not
        // make a command without a window connect to it.
        QCOMPARE(run({"presence", "--state", "1", "--device", "0"}).status, 0);
        const Run window = run({"settings", added.out.trimmed()});
        QCOMPARE(window.status, 1);
        QVERIFY2(window.err.contains("the settings window needs a display: the display 127.0.0.1:57 does not answer"),
                 qPrintable(window.err));
    }

    void setChecksWhatItCanAndUnsetRemoves()
    {
        const Run added = qel({"add", "SugarCRM", "--name", "CRM"});
        QCOMPARE(added.status, 0);
        const QString guid = added.out.trimmed();
        const Run keys = qel({"types", "--keys", "SugarCRM"});
        QCOMPARE(keys.status, 0);
        for (const char *key : {"QelIntegrationName", "QelIntegrationUsername", "QelIntegrationURL", "QelIntegrationEnabled"})
            QVERIFY2(keys.out.contains(key), qPrintable(keys.out));
        // In the key table the name is followed by padding and yes in the column that marks
        // secrets. The pattern allows any number of spaces, so the column may change its width.
        QVERIFY(QRegularExpression("QelIntegrationPassword +yes").match(keys.out).hasMatch());
        QCOMPARE(qel({"types", "--keys", "NoSuchType"}).status, 2);
        const Run types = qel({"types"});
        QVERIFY2(types.out.contains("contact source") && !types.out.contains("Image"), qPrintable(types.out));

        // An address needs a scheme, and the scheme must be http or https; a switch must be a
        // value qel understands. All three are refused as usage errors before anything changes.
        QCOMPARE(qel({"set", guid, "QelIntegrationURL=crm.example.com/sugar/"}).status, 2);
        QCOMPARE(qel({"set", guid, "QelIntegrationURL=ftp://crm.example.com/"}).status, 2);
        QCOMPARE(qel({"set", guid, "QelIntegrationEnabled=maybe"}).status, 2);
        // Three assignments in one call, each handled differently: a key differing from
        // QelIntegrationUsername in one letter's case is stored with a warning, Off is normalised
        // to false, and the complete address is accepted.
        const Run typo = qel({"set", guid, "QelIntegrationUserName=ann", "QelIntegrationEnabled=Off",
                              "QelIntegrationURL=https://crm.example.com/sugar/"});
        QCOMPARE(typo.status, 0);
        QVERIFY2(typo.err.contains("qel: warning: SugarCRM does not use QelIntegrationUserName"), qPrintable(typo.err));
        QVERIFY(!typo.err.contains("does not use QelIntegrationURL"));
        QVERIFY(qel({"show", guid}).out.contains("QelIntegrationEnabled = false"));

        QCOMPARE(qel({"set", guid, "--secret", "QelIntegrationPassword"}, "pw-to-go\n").status, 0);
        QCOMPARE(qel({"unset", guid, "QelIntegrationUserName", "QelIntegrationPassword"}).status, 0);
        const Run shown = qel({"show", guid});
        // The two removed keys look different afterwards. The misspelt one vanishes, because the
        // type does not know it, while the password is a secret the type declares and so stays
        // listed as not set.
        QVERIFY2(!shown.out.contains("QelIntegrationUserName") && shown.out.contains("QelIntegrationPassword = (not set)"),
                 qPrintable(shown.out));
        QVERIFY(shown.out.contains("QelIntegrationURL = https://crm.example.com/sugar/"));
        QCOMPARE(qel({"unset", "no-such", "A"}).status, 2);
    }

    void manualAndCompletionComeFromTheCommandTable()
    {
        const QString page = m_profile->filePath("qel.1");
        const QString completion = m_profile->filePath("qel.bash");
        QCOMPARE(qel({"--write-man-page", page}).status, 0);
        QCOMPARE(qel({"--write-bash-completion", completion}).status, 0);
        QFile man(page);
        QVERIFY(man.open(QIODevice::ReadOnly));
        const QByteArray manual = man.readAll();
        const QString help = qel({"--help"}).out;
        for (const QString &line : help.split('\n')) {
            // Matches a command row of the help: two spaces, the lower-case name, a space. Option
            // rows begin with a hyphen after the indent and are passed over. Each name found must
            // have its own entry in the manual page.
            static const QRegularExpression command("^  ([a-z]+) ");
            const auto m = command.match(line);
            if (m.hasMatch())
                QVERIFY2(manual.contains(".B qel " + m.captured(1).toUtf8()), qPrintable(m.captured(1)));
        }
        QVERIFY(manual.contains("journalctl"));
        QProcess bash;
        // With -n bash parses the script without running it, so this checks the syntax alone;
        // completionOffersWhatFits runs it.
        bash.start("bash", {"-n", completion});
        QVERIFY(bash.waitForFinished(10000));
        QCOMPARE(bash.exitCode(), 0);
        QFile script(completion);
        QVERIFY(script.open(QIODevice::ReadOnly));
        // Pins the generated line for lookup literally, order included: the options shared by all
        // commands come first, then those of lookup itself.
        QVERIFY(script.readAll().contains("lookup) COMPREPLY=($(compgen -W \"--profile --quiet --help --json --name-only --timeout --first\""));
    }

    // Each help is made from the command table: every option a command takes is in its
    // usage line, every help gives its exit status, and no line runs past 80 columns.
    void helpComesFromTheCommandTable()
    {
        const Run program = qel({"--help"});
        QCOMPARE(program.status, 0);
        for (const char *option : {"--profile DIR", "--quiet", "-BETA", "--help", "--version"})
            QVERIFY2(program.out.contains(option), option);
        QVERIFY(program.out.contains("Exit status of lookup and search: 0 when something was found"));
        QStringList helps{program.out};
        // Cuts out the part between the heading Commands and the options, so that indented rows
        // elsewhere in the help are not taken for commands.
        const QString commands = program.out.section("Commands", 1).section("\nOptions:", 0, 0);
        static const QRegularExpression commandLine(QStringLiteral("^  ([a-z]+)"), QRegularExpression::MultilineOption);
        QStringList names;
        for (auto match = commandLine.globalMatch(commands); match.hasNext();)
            names.append(match.next().captured(1));
        // A lower limit against a silent pass: if the layout of the help changed and the pattern
        // matched nothing, the loop below would check no command at all.
        QVERIFY2(names.size() >= 15, qPrintable(names.join(' ')));
        // Takes the long name of an option row, with or without the short form before it, so the
        // row for -h, --help yields help.
        static const QRegularExpression optionName(QStringLiteral("^  (?:-h, )?--([a-z-]+)"), QRegularExpression::MultilineOption);
        for (const QString &name : std::as_const(names)) {
            const Run help = qel({name, "--help"});
            QCOMPARE(help.status, 0);
            helps.append(help.out);
            // The usage is everything up to the first blank line. simplified() joins its wrapped
            // lines with single spaces, so an option on a continuation line is found as well.
            const QString usage = help.out.section("\n\n", 0, 0).simplified();
            QVERIFY2(usage.startsWith("Usage: qel " + name), qPrintable(help.out));
            QVERIFY2(help.out.contains("\nExit status: 0 "), qPrintable(help.out));
            for (auto match = optionName.globalMatch(help.out.section("\nOptions:", 1)); match.hasNext();) {
                const QString option = match.next().captured(1);
                // The options every command shares are listed in each help but not required in its
                // usage line; all others must appear there.
                if (option != "profile" && option != "help" && option != "quiet")
                    QVERIFY2(usage.contains("--" + option), qPrintable(name + ": --" + option + " is not in " + usage));
            }
        }
        QVERIFY(qel({"lookup", "--help"}).out.contains("3 when nothing was found and an instance failed"));
        for (const QString &help : std::as_const(helps)) {
            for (const QString &line : help.split('\n'))
                QVERIFY2(line.size() <= 80, qPrintable(line));
        }
    }

    void popSaysWhenNothingOpened()
    {
        QVERIFY(!addAddressBook().isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The folder does not exist, so no opener can be found through PATH. With BROWSER removed
        // too, pop has nothing to hand the URL to, and the test never opens a program on the
        // machine it runs on.
        environment.insert("PATH", m_profile->filePath("no-bin"));
        environment.remove("BROWSER");
        const Run popped = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(),
                                           {"pop", "+49 30 1234567", "--index", "1"}, {}, environment);
        QCOMPARE(popped.status, 1);
        // The URL is made from the card's UID and announced on standard output before the attempt;
        // the failure and its cause follow on standard error.
        QVERIFY2(popped.out.contains("qel: opening addressbook://ann-lee-1"), qPrintable(popped.out));
        QVERIFY2(popped.err.contains("qel: nothing opened addressbook://ann-lee-1: no opener (xdg-open) is installed"),
                 qPrintable(popped.err));
        QCOMPARE(qel({"pop", "+49 30 1234567", "--index", "2"}).status, 1); // there is no second contact
    }

    // Text from the data that changes how a line reads without being seen (format
    // characters) is shown as the replacement mark, in the table and in the URL a pop
    // prints.
    void invisibleFormatCharactersNeverReachTheTerminal()
    {
        QFile card(m_profile->filePath("addressbook/ann.vcf"));
        QVERIFY(card.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Starts from the common card and swaps in the special characters. Dropping FN makes the
        // displayed name come from N, where most of them are.
        card.write(QByteArray(kCard)
                       .replace("UID:ann-lee-1", "UID:ann\xe2\x80\xaelee") // U+202E
                       // U+200B, U+FEFF and U+E0001 after the given name, U+061C after the family name
                       .replace("N:Lee;Ann;;;", "N:Lee\xd8\x9c;Ann\xe2\x80\x8b\xef\xbb\xbf\xf3\xa0\x80\x81;;;")
                       .replace("FN:Ann Lee\r\n", ""));
        card.close();
        QVERIFY(!addAddressBook().isEmpty());
        const Run table = qel({"lookup", "+49 30 1234567"});
        QCOMPARE(table.status, 0);
        // One mark stands for each hidden character, three after Ann and one after Lee; the bytes
        // ef bf bd are U+FFFD in UTF-8. U+E0001 gives a single mark although it takes two UTF-16
        // units.
        QVERIFY2(table.out.contains(QString::fromUtf8("Ann\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd Lee\xef\xbf\xbd")), qPrintable(table.out));
        const Run json = qel({"lookup", "+49 30 1234567", "--json"});
        // JSON keeps the values but escapes them. U+E0001 lies beyond 16 bits and is therefore
        // written as the pair udb40 and udc01.
        QVERIFY2(json.out.contains("Ann\\u200b\\ufeff\\udb40\\udc01 Lee\\u061c"), qPrintable(json.out));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", m_profile->filePath("no-bin"));
        environment.remove("BROWSER");
        const Run popped = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(),
                                           {"pop", "+49 30 1234567", "--index", "1"}, {}, environment);
        QVERIFY2(popped.out.contains("qel: opening addressbook://"), qPrintable(popped.out));
        for (const QString &text : {table.out, table.err, json.out, popped.out, popped.err})
            for (const char16_t c : {u'\u202e', u'\u200b', u'\ufeff', u'\u061c'})
                QVERIFY2(!text.contains(QChar(c)), qPrintable(text));
    }

    // The completion, run by bash as it would run it: COMP_WORDS and COMP_CWORD set,
    // the function called, COMPREPLY read.
    void completionOffersWhatFits_data()
    {
        // Words are what follows qel on the line, the last one being the word under completion; an
        // empty last word means the cursor stands after a space. GUID and PROFILE are placeholders
        // that the test replaces with the instance's GUID and the profile path.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("notOffered");
        QTest::newRow("commands") << QStringList{"se"} << QStringList{"set", "search", "serve"} << QStringList{"show"};
        QTest::newRow("a command's options") << QStringList{"lookup", "--"} << QStringList{"--first", "--json", "--timeout"}
                                             << QStringList{"--source"};
        // The spaces are offered with a backslash before them, since the shell would otherwise
        // split the type name into three words.
        QTest::newRow("type names for add") << QStringList{"add", ""} << QStringList{"OS\\ X\\ Contacts", "SugarCRM"}
                                            << QStringList{};
        QTest::newRow("type names for --keys") << QStringList{"types", "--keys", "Sug"} << QStringList{"SugarCRM"} << QStringList{};
        QTest::newRow("instances by GUID and name") << QStringList{"show", ""} << QStringList{"GUID", "CRM"} << QStringList{};
        QTest::newRow("keys of the instance's type") << QStringList{"set", "CRM", "QelIntegrationU"}
                                                     << QStringList{"QelIntegrationURL", "QelIntegrationUsername"}
                                                     << QStringList{"QelIntegrationPassword"};
        // After --secret the choice turns round: the keys the type declares as secret are offered
        // and its ordinary settings are not.
        QTest::newRow("secret keys") << QStringList{"set", "CRM", "--secret", ""} << QStringList{"QelIntegrationPassword"}
                                     << QStringList{"QelIntegrationURL"};
        QTest::newRow("--source values") << QStringList{"search", "ann", "--source", ""} << QStringList{"all", "GUID", "CRM"}
                                         << QStringList{};
        QTest::newRow("folders for --profile") << QStringList{"--profile", "PROFILE/addr"} << QStringList{"PROFILE/addressbook"}
                                               << QStringList{};
    }
    void completionOffersWhatFits()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, notOffered);
        const QString guid = qel({"add", "SugarCRM", "--name", "CRM"}).out.trimmed();
        QVERIFY(!guid.isEmpty());
        const QString script = m_profile->filePath("qel.bash");
        QCOMPARE(qel({"--write-bash-completion", script}).status, 0);
        QStringList line{"qel"};
        // The profile is put in front so that instance names and GUIDs are completed from the
        // test's profile. The row that completes --profile itself supplies its own.
        if (words.first() != "--profile")
            line << "--profile" << m_profile->path();
        for (const QString &word : words)
            line << QString(word).replace("PROFILE", m_profile->path());
        QString array;
        // Each word is put in single quotes for bash; a quote inside it is written by closing the
        // string, adding an escaped quote and opening it again.
        for (const QString &word : line)
            array += " '" + QString(word).replace("'", "'\\''") + "'";
        QProcess bash;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The folder of the built binary comes first, so a qel called by name is this build and
        // not one installed on the machine.
        environment.insert("PATH", QFileInfo(QStringLiteral(QEL_BINARY)).absolutePath() + ":" + environment.value("PATH"));
        bash.setProcessEnvironment(environment);
        // COMP_CWORD is the index of the last word. For the row commands the line is qel,
        // --profile, the path and se, four words, so the index is 3.
        bash.start("bash", {"-c", QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _qel; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                      .arg(script, array)
                                      .arg(line.size() - 1)});
        QVERIFY(bash.waitForFinished(30000));
        // With an empty COMPREPLY printf still prints one blank line; skipping empty parts turns
        // that into no offers.
        const QStringList got = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        for (QString want : offered) {
            want.replace("GUID", guid).replace("PROFILE", m_profile->path());
            QVERIFY2(got.contains(want), qPrintable(want + " not in: " + got.join(" | ")));
        }
        for (const QString &unwanted : notOffered)
            QVERIFY2(!got.contains(unwanted), qPrintable(unwanted + " in: " + got.join(" | ")));
    }

    // An instance by a GUID prefix or its name, in any case; an ambiguous one is a
    // usage error naming the candidates.
    void instancesByPrefixOrName()
    {
        const QString first = qel({"add", "SugarCRM", "--name", "Work CRM"}).out.trimmed();
        const QString second = qel({"add", "SugarCRM", "--name", "Home CRM"}).out.trimmed();
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QCOMPARE(qel({"set", "work crm", "QelIntegrationUsername=ann"}).status, 0);
        // Eight characters of the GUID are enough, in upper case although GUIDs are printed in
        // lower case. Three are refused as a usage error just below.
        QVERIFY(qel({"show", first.left(8).toUpper()}).out.contains("QelIntegrationUsername = ann"));
        QVERIFY(qel({"show", "HOME CRM"}).out.startsWith(second));
        const Run tooShort = qel({"show", first.left(3)});
        QCOMPARE(tooShort.status, 2);
        // Both GUIDs start alike only by chance; two instances of one name always clash.
        QCOMPARE(qel({"add", "SugarCRM", "--name", "Home CRM"}).status, 0);
        const Run ambiguous = qel({"show", "home crm"});
        QCOMPARE(ambiguous.status, 2);
        // The message has to say how many instances carry the name and list their GUIDs, because
        // the name can no longer tell them apart.
        QVERIFY2(ambiguous.err.contains("names 2 instances") && ambiguous.err.contains(second), qPrintable(ambiguous.err));
        // The address book takes the name it was added with, though its view has no box for it.
        const QString book = qel({"add", "OS X Contacts", "--name", "My cards"}).out.trimmed();
        QVERIFY(qel({"instances"}).out.contains("My cards"));
        QVERIFY(qel({"lookup", "+49 30 1234567", "--json"}).out.contains("\"QelIntegrationInstanceName\":\"My cards\""));
        QVERIFY(!book.isEmpty());
    }

    // Exit codes a script can tell apart, and --first through a silent second instance.
    void exitCodesAndFirst()
    {
        QVERIFY(!addAddressBook().isEmpty());
        QCOMPARE(qel({"lookup", "+49 30 1234567"}).status, 0);
        QCOMPARE(qel({"lookup", "+1 555 0000000"}).status, 1); // every instance answered: an unknown caller
        QCOMPARE(qel({"lookup"}).status, 2);
        // A CRM that never answers, queued after the address book.
        Qel::Test::RawHttpServer silent{QByteArray()};
        const QString crm = qel({"add", "SugarCRM", "--name", "Silent"}).out.trimmed();
        QCOMPARE(qel({"set", crm, "QelIntegrationUsername=ann", "QelIntegrationURL=" + silent.url("/").toString()}).status, 0);
        QCOMPARE(qel({"set", crm, "--secret", "QelIntegrationPassword"}, "pw\n").status, 0);
        // The address book answers that it does not know the number, but the CRM runs into the
        // time-out of one second. Nothing was found and one instance failed, so the status is 3:
        // the caller may still be known there.
        QCOMPARE(qel({"lookup", "+1 555 0000000", "--timeout", "1"}).status, 3);
        QElapsedTimer timer;
        timer.start();
        // The time-out of 20 seconds is twice the limit checked below. If --first waited for the
        // silent CRM in spite of the address book's match, the run would exceed 10 seconds and
        // fail the test.
        const Run first = qel({"lookup", "+49 30 1234567", "--first", "--name-only", "--timeout", "20"});
        QCOMPARE(first.status, 0);
        QCOMPARE(first.out, QString("Ann Lee [Acme]\n"));
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    // The usage habits: -h everywhere, bare qel a usage error on standard error.
    void usageHabits()
    {
        for (const char *command : {"lookup", "serve", "presence", "pop", "set"}) {
            const Run help = qel({command, "-h"});
            QCOMPARE(help.status, 0);
            QVERIFY2(help.out.startsWith(QString("Usage: qel ") + command), qPrintable(help.out));
        }
        QVERIFY(qel({"presence", "--help"}).out.contains("7 ringing"));
        const Run bare = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {});
        QCOMPARE(bare.status, 2);
        // Standard output stays empty, so a script that forgot the command does not take the usage
        // text for a result.
        QVERIFY(bare.out.isEmpty() && bare.err.contains("Usage: qel"));
        QCOMPARE(qel({"types", "--host-version", "latest"}).status, 2);
        // A version may be followed by further text after its four numbers, while a word without
        // any number, as above, is a usage error.
        QCOMPARE(qel({"types", "--host-version", "2.5.0.0 CeBit"}).status, 0);
        QVERIFY(!addAddressBook().isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", m_profile->filePath("no-bin"));
        environment.remove("BROWSER");
        // Without --index a single match is opened directly. Only the announcement is checked,
        // since with this environment nothing can open the URL.
        const Run popped = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {"pop", "+49 30 1234567"}, {}, environment);
        QVERIFY2(popped.out.contains("qel: opening addressbook://ann-lee-1"), qPrintable(popped.out + popped.err));
    }

    // The table lines up on the terminal: a name in wide characters takes two columns
    // a character, a combining mark none.
    void tablesAlignByDisplayWidth()
    {
        QFile card(m_profile->filePath("addressbook/ann.vcf"));
        QVERIFY(card.open(QIODevice::WriteOnly | QIODevice::Truncate));
        card.write(QByteArray(kCard).replace("N:Lee;Ann;;;", "N:\xe5\xa4\xa7\xe5\xa1\x9a;Jo\xcc\x88rg;;;")); // Jörg (decomposed) 大塚
        card.close();
        QVERIFY(!addAddressBook().isEmpty());
        const Run table = qel({"lookup", "+49 30 1234567"});
        QCOMPARE(table.status, 0);
        const QStringList lines = table.out.split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 3);
        // Columns as a terminal counts them, to where "Company" and "[Acme]" start.
        const auto columnsBefore = [](const QString &line, const QString &what) {
            int columns = 0;
            // Counts the columns a terminal uses. Jörg with a separate combining mark is five
            // characters but four columns, and 大塚 is two characters but four columns. Counting
            // characters would put the Company column in different places on lines that really
            // align.
            for (const QChar c : line.left(line.lastIndexOf(what)))
                columns += c.category() == QChar::Mark_NonSpacing ? 0 : (c.unicode() >= 0x2E80 ? 2 : 1);
            return columns;
        };
        // The name holds "[Acme]" too; the Company column's is the last one on the line.
        QCOMPARE(columnsBefore(lines[2], "[Acme]"), columnsBefore(lines[0], "Company"));
    }

    // show: only the secrets a type keeps, "(not set)" for those that are not, and an
    // unreachable credential store said so; a type without secrets never asks it.
    void showSaysWhatItKnowsOfSecrets()
    {
        const QString crm = qel({"add", "SugarCRM", "--name", "CRM"}).out.trimmed();
        const QString book = addAddressBook();
        QVERIFY(!crm.isEmpty() && !book.isEmpty());
        // The view stored an empty password: shown as empty; once removed, as not set.
        QVERIFY2(qel({"show", "CRM"}).out.contains("QelIntegrationPassword = (empty)"), "");
        QCOMPARE(qel({"unset", "CRM", "QelIntegrationPassword"}).status, 0);
        const Run notSet = qel({"show", "CRM"});
        QVERIFY2(notSet.out.contains("QelIntegrationPassword = (not set)"), qPrintable(notSet.out));
        QProcessEnvironment noKeyring = QProcessEnvironment::systemEnvironment();
        // Points the session bus at a socket that does not exist, so the credential store cannot
        // be reached whatever the machine offers.
        noKeyring.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_profile->filePath("no-bus"));
        const Run unreachable = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {"show", "CRM"}, {}, noKeyring);
        // An unreachable store is no reason to fail: the other settings are still shown, and the
        // secret is reported as unknown instead of as not set, which would be a different
        // statement.
        QCOMPARE(unreachable.status, 0);
        QVERIFY2(unreachable.out.contains("QelIntegrationPassword = (unknown: the credential store is unreachable"),
                 qPrintable(unreachable.out));
        const Run plain = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {"show", book}, {}, noKeyring);
        QCOMPARE(plain.status, 0);
        QVERIFY2(!plain.err.contains("credential store") && !plain.out.contains("Password"), qPrintable(plain.out + plain.err));
    }

    // A near-miss of a secret key is a secret key: it never lands in the clear file.
    void secretKeysInAnyCaseOrSpacingAreRefused()
    {
        const QString guid = addAddressBook();
        // Four near misses: lower case, a space before the key, a space after it, and another
        // secret name in capitals. Each has to be refused with a pointer to --secret, even for a
        // type that keeps no secrets, and the value may not reach the profile.
        for (const char *assignment : {"qelintegrationpassword=leak-1", " QelIntegrationPassword=leak-1",
                                          "QelIntegrationPassword =leak-1", "QELINTEGRATIONTOKEN=leak-1"}) {
            const Run set = qel({"set", guid, assignment});
            QCOMPARE(set.status, 2);
            QVERIFY2(set.err.contains("--secret"), qPrintable(set.err));
        }
        QVERIFY(!allProfileBytes().contains("leak-1"));
        // A type keeps only the secrets it declares: the address book none.
        const Run none = qel({"set", guid, "--secret", "QelIntegrationPassword"}, "pw\n");
        QCOMPARE(none.status, 2);
        QVERIFY2(none.err.contains("OS X Contacts keeps no secrets"), qPrintable(none.err));
        // An empty secret, or none because standard input is closed, is refused too.
        const QString crm = qel({"add", "SugarCRM"}).out.trimmed();
        // The command line is right here and only the value is missing, so the status is 1 and not
        // 2.
        QCOMPARE(qel({"set", crm, "--secret", "QelIntegrationPassword"}, "\n").status, 1);
        QProcess closedInput;
        // The modifier runs in the child between fork and exec, so it closes standard input for
        // qel alone and leaves the test's own open. This bypasses RunQel, hence the explicit
        // --profile below.
        closedInput.setChildProcessModifier([] { ::close(STDIN_FILENO); });
        closedInput.start(QStringLiteral(QEL_BINARY),
                          {"--profile", m_profile->path(), "set", crm, "--secret", "QelIntegrationPassword"});
        QVERIFY(closedInput.waitForFinished(30000));
        QCOMPARE(closedInput.exitCode(), 1);
        QVERIFY2(closedInput.readAllStandardError().contains("no value for QelIntegrationPassword"), "");
    }

    // A profile others could tamper with, or a FIFO in the store's place, stops every
    // command that reads it at once, with the reason, instead of hanging or writing
    // through it.
    void aStoreThatCannotBeTrustedStopsWithTheReason_data()
    {
        // Plant says what is prepared in the profile before qel starts, and reason is the text
        // that must explain the refusal.
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a FIFO") << "fifo" << "is not a regular file";
        QTest::newRow("a folder others may write") << "open-folder" << "others may write to its folder";
    }
    void aStoreThatCannotBeTrustedStopsWithTheReason()
    {
        QFETCH(QString, plant);
        QFETCH(QString, reason);
        // The POSIX calls below take bytes, so the path goes through encodeName, which gives it in
        // the file system's encoding.
        const QByteArray store = QFile::encodeName(m_profile->filePath("preferences.json"));
        // Opening a FIFO normally blocks until another process opens its other end, and here none
        // does. A qel that opened it without looking would hang.
        if (plant == "fifo")
            QVERIFY(::mkfifo(store.constData(), 0600) == 0);
        else
            QVERIFY(::chmod(QFile::encodeName(m_profile->path()).constData(), 0777) == 0);
        // One command that reads the store and one that writes it, as both have to stop before
        // using it and leave standard output empty.
        for (const QStringList &command : {QStringList{"instances"}, QStringList{"add", "OS X Contacts"}}) {
            const Run run = qel(command);
            QCOMPARE(run.status, 1);
            QCOMPARE(run.out, QString());
            QVERIFY2(run.err.contains("is not used: ") && run.err.contains(reason), qPrintable(run.err));
        }
        ::chmod(QFile::encodeName(m_profile->path()).constData(), 0700);
    }

    // Every way of having no usable display ends in the one line and exit 1, soon.
    // Without a display or a keyring: a wrong command line is said as such first, and
    // only a secret given or kept asks the credential store.
    void withoutDisplayOrKeyringEachSaysOnlyWhatHolds()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(name);
        const auto run = [&](const QStringList &arguments, const QByteArray &input = {}) {
            return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), arguments, input, environment);
        };
        const auto said = [](const Run &run) { return qPrintable(run.err); };
        const Run noGuid = run({"settings"});
        // The missing GUID is reported although there is no display either: arguments are checked
        // first, so the user is not sent looking for a display to mend a wrong command line.
        QVERIFY2(noGuid.status == 2 && noGuid.err.contains("settings needs exactly one GUID"), said(noGuid));
        const Run wrongGuid = run({"settings", "no-such-instance"});
        QVERIFY2(wrongGuid.status == 2 && wrongGuid.err.contains("no instance no-such-instance"), said(wrongGuid));

        const Run book = run({"add", "OS X Contacts"});
        QVERIFY2(book.status == 0 && !book.err.contains("credential store"), said(book));
        const QString guid = book.out.trimmed();
        const Run window = run({"settings", guid});
        QVERIFY2(window.status == 1 && window.err.contains("the settings window needs a display"), said(window));
        const Run secret = run({"set", guid, "--secret", "QelIntegrationPassword"}, "x\n");
        QVERIFY2(secret.status == 2 && secret.err.contains("OS X Contacts keeps no secrets"), said(secret));
        const Run crm = run({"add", "SugarCRM"});
        // A new SugarCRM instance has no password worth keeping yet, so the unreachable store is
        // not a loss to be reported.
        QVERIFY2(crm.status == 0 && !crm.err.contains("no secret of the new instance was saved"), said(crm));
        const Run lamp = run({"add", "Busylight"});
        QCOMPARE(lamp.status, 0);
        // Neither of these types keeps secrets, so removing them must not mention the store. The
        // CRM below does keep them, and its removal has to say that the store did not answer.
        for (const QString &removed : {lamp.out.trimmed(), guid}) {
            const Run gone = run({"remove", removed});
            QVERIFY2(gone.status == 0 && !gone.err.contains("credential store"), said(gone));
        }
        // A type that keeps secrets still asks, and says the store did not answer.
        const Run crmGone = run({"remove", crm.out.trimmed()});
        QVERIFY2(crmGone.err.contains("credential store"), said(crmGone));
    }

    void noUsableDisplayIsOneLine_data()
    {
        QTest::addColumn<QString>("display");
        QTest::newRow("an X server that accepts and never speaks") << "silent-x11";
        QTest::newRow("a Wayland socket without Qt's Wayland plugin") << "wayland-no-plugin";
        QTest::newRow("xcb named without DISPLAY") << "xcb-no-display";
    }
    void noUsableDisplayIsOneLine()
    {
        QFETCH(QString, display);
        const QString guid = addAddressBook();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        // Listening is enough for a connection to be taken; nothing ever answers it.
        const int listener = display == "xcb-no-display" ? -1 : ::socket(display == "silent-x11" ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
        if (display == "silent-x11") {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // X display N is reached over TCP on port 6000 + N. The loop tries 40 to 99, that is
            // ports 6040 to 6099, and keeps the first one free, so a port in use on the machine
            // does not break the test.
            int number = 40;
            for (; number < 100; ++number) {
                address.sin_port = htons(quint16(6000 + number));
                if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                    break;
            }
            QVERIFY(number < 100);
            environment.insert("DISPLAY", QStringLiteral("127.0.0.1:%1").arg(number));
        } else if (display == "wayland-no-plugin") {
            // The row is about a Wayland socket that Qt has no plugin for. Where the plugin is
            // installed the premise does not hold, so the row is skipped.
            if (QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms").entryList({"libqwayland*"}).size())
                QSKIP("Qt's Wayland plugin is installed here");
            const QString path = m_profile->filePath("wayland-0");
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
            QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            // The variable gets the full path, which Wayland clients accept, so the socket can lie
            // in the profile and not in the user's runtime folder.
            environment.insert("WAYLAND_DISPLAY", path);
        } else {
            environment.insert("QT_QPA_PLATFORM", "xcb");
        }
        if (listener >= 0)
            QVERIFY(::listen(listener, 4) == 0);
        QElapsedTimer timer;
        timer.start();
        const Run window = QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile->path(), {"settings", guid}, {}, environment);
        if (listener >= 0)
            ::close(listener);
        QCOMPARE(window.status, 1);
        // Exactly one line may appear, so Qt's own complaints about platforms and plugins must not
        // reach the user beside it.
        QVERIFY2(window.err.startsWith("qel: the settings window needs a display: ") && window.err.count('\n') == 1,
                 qPrintable(window.err));
        // A connection that is accepted but never answered would keep a plain client waiting
        // without end, so qel has to give up by itself within this time.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }
};

// The guiless main creates a QCoreApplication, so the tests run on machines without a display. The
// moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestQelCommands)
#include "test_QelCommands.moc"

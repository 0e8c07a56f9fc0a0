// GNOME's address books as qel reads them: a private evolution-data-server, started
// by D-Bus activation on a session bus of the test's own (its HOME and XDG folders in
// a temporary folder, so nothing of the user's is touched), two local books made and
// filled with libebook, and qel pointed at them with [addressbook] source=evolution.
// Skips, saying why, where evolution-data-server is not installed.

// GLib's headers name members after Qt's keywords: they come first.
#include <libebook/libebook.h>

#include "platform/addressbook/AddressBook.h"
#include "platform/evolution/EvolutionAddressBookFeed.h"
#include "tests/support/QelProcess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Two routes meet on one private bus: libebook in this process writes cards to
// evolution-data-server, and the qel binary, run as a child, reads them back. initTestCase has to
// come first, because it builds the environment, starts the bus, moves this process onto it and
// makes both books. Tests that run qel then take a fresh profile from profile() but share the
// books, so a card one test adds stays for the later ones unless it is removed. For that reason
// each test adds people under numbers of its own.
const QString Service = QStringLiteral("org.qelintegration.Qel");
const QString Path = QStringLiteral("/org/qelintegration/Qel");
const QString Interface = QStringLiteral("org.qelintegration.Qel1");

// Builds a vCard 3.0 with the family name first in N and last in FN: card("Ann", "Bee", …) gives
// N:Bee;Ann;;; and FN:Ann Bee. Nothing is escaped, so the arguments must hold no semicolon, comma,
// backslash or line break.
QByteArray card(const QByteArray &name, const QByteArray &family, const QByteArray &phone)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + family + ";" + name + ";;;\r\nFN:" + name + " " + family + "\r\nTEL;TYPE=WORK:"
        + phone + "\r\nEND:VCARD\r\n";
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before them and
// cleanupTestCase after. The helpers above the slots are not tests and rely on the members
// initTestCase fills.
class TestQelEvolution : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The bus daemon itself, since --nofork keeps it from moving to another process; it has to
    // outlive every client and every qel run.
    QProcess m_bus;
    // Handed to each child process. It gains DBUS_SESSION_BUS_ADDRESS only once the daemon has
    // printed its address, so qel must not be run before that.
    QProcessEnvironment m_environment;
    // This and the two clients below are owned references. They stay null when the tests are
    // skipped or set-up fails, and cleanupTestCase releases what is there.
    ESourceRegistry *m_registry = nullptr;
    EBookClient *m_main = nullptr;
    EBookClient *m_other = nullptr;

    // Writes a new profile and adds an "OS X Contacts" instance to it, returning a null string if
    // either step fails. The argument lands between source= and [numbers], so it has to be whole
    // lines of the [addressbook] section, each ending in a newline.
    QString profile(const QByteArray &addressBook)
    {
        // Counts across all calls, giving profile-1, profile-2 and so on, so no test or data row
        // inherits another's configuration.
        static int made = 0;
        const QString folder = m_dir.filePath(QStringLiteral("profile-%1").arg(++made));
        if (!QelTest::WriteProfile(folder, "[addressbook]\nsource=evolution\n" + addressBook + "[numbers]\ndefaultRegion=DE\n")
            || QelTest::RunQel(QStringLiteral(QEL_BINARY), folder, {"add", "OS X Contacts"}, {}, m_environment).status != 0)
            return QString();
        return folder;
    }
    // An empty environment stands for m_environment, so a caller cannot use this to run qel with
    // no variables at all.
    QelTest::QelRun qel(const QString &profile, const QStringList &arguments,
                        const QProcessEnvironment &environment = QProcessEnvironment())
    {
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), profile, arguments, {},
                               environment.isEmpty() ? m_environment : environment);
    }
    // A local book of the test's own, as GNOME Contacts makes one.
    EBookClient *makeBook(const char *uid, const char *name)
    {
        GError *error = nullptr;
        // The source exists only in this process until it is committed to the registry below.
        ESource *source = e_source_new_with_uid(uid, nullptr, &error);
        e_source_set_display_name(source, name);
        e_source_set_parent(source, "local-stub");
        // Asking for the extension creates it on the new source, and having it is what marks the
        // source as an address book.
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_ADDRESS_BOOK)),
                                          "local");
        const bool committed = e_source_registry_commit_source_sync(m_registry, source, nullptr, &error);
        // Released whether or not the commit worked; from here on the registry's own object for
        // the same uid is used.
        g_object_unref(source);
        if (!committed) {
            qWarning("the book %s was not made: %s", uid, error->message);
            g_clear_error(&error);
            return nullptr;
        }
        // The registry tells of the new source on its own thread: wait until it has.
        ESource *known = nullptr;
        // The look-up gives null while the uid is unknown and a new reference once it is known,
        // hence the unref further down. qWait keeps events running between tries, and the loop
        // gives up after 10 s.
        QElapsedTimer timer;
        timer.start();
        while (!(known = e_source_registry_ref_source(m_registry, uid)) && timer.elapsed() < 10000)
            QTest::qWait(20);
        if (!known)
            return nullptr;
        // The -1 tells libebook not to wait for the book to reach its connected state.
        EClient *client = e_book_client_connect_sync(known, guint32(-1), nullptr, &error);
        g_object_unref(known);
        if (!client) {
            qWarning("the book %s did not open: %s", uid, error->message);
            g_clear_error(&error);
        }
        // The caller owns the client it gets; null means the failure has already been logged.
        return client ? E_BOOK_CLIENT(client) : nullptr;
    }
    bool addCards(EBookClient *book, const QList<QByteArray> &cards)
    {
        // Appending may change the head of the list, so the result is assigned back each time.
        GSList *contacts = nullptr;
        for (const QByteArray &text : cards)
            contacts = g_slist_append(contacts, e_contact_new_from_vcard(text.constData()));
        GError *error = nullptr;
        const bool added = e_book_client_add_contacts_sync(book, contacts, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
        // Frees the list together with the contacts in it, on success and failure alike, as the
        // call above has finished with them.
        g_slist_free_full(contacts, g_object_unref);
        if (!added) {
            qWarning("the cards were not added: %s", error->message);
            g_clear_error(&error);
        }
        return added;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so this comes before anything is
        // started.
        if (!QFile::exists("/usr/libexec/evolution-source-registry") || !QFile::exists("/usr/libexec/evolution-addressbook-factory"))
            QSKIP("evolution-data-server is not installed (scripts/install-deps installs evolution-data-server)");
        QVERIFY(m_dir.isValid());
        // Everything EDS keeps goes into the test's own folder: the bus hands the
        // daemon's environment to the services it starts.
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"config", "data", "cache", "runtime"})
            QVERIFY(QDir().mkpath(m_dir.filePath(folder)));
        // The XDG rules want the runtime folder open to its owner alone.
        QFile::setPermissions(m_dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment.insert("HOME", m_dir.path());
        m_environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        m_environment.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        m_environment.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        m_environment.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
        // Keeps GSettings in the memory of each process, so no settings are read from or written
        // to the user's store.
        m_environment.insert("GSETTINGS_BACKEND", "memory");
        m_environment.remove("GNOME_KEYRING_CONTROL"); // the keyring of the runner's bus, not of this one
        m_bus.setProcessEnvironment(m_environment);
        // The 1 is the file descriptor for the address, so the first line on standard output is
        // what clients need to connect.
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(m_bus.waitForStarted(5000), "dbus-daemon did not start");
        QVERIFY(m_bus.waitForReadyRead(5000));
        // readLine keeps the newline, which would otherwise become part of the address.
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(address.startsWith("unix:"));
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
        // This process talks to that bus too, before anything in it opened a session bus.
        for (const QString &name : m_environment.keys())
            qputenv(name.toUtf8().constData(), m_environment.value(name).toUtf8());
        // Stops the set-up before libebook runs if the variables did not reach this process, since
        // the books would then be made among the user's own.
        QVERIFY(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).absolutePath().startsWith(m_dir.path()));

        GError *error = nullptr;
        // The first call that needs the bus: it makes D-Bus start the source registry. It has to
        // follow the qputenv loop, or it would connect to whatever bus the test was started under.
        m_registry = e_source_registry_new_sync(nullptr, &error);
        QVERIFY2(m_registry, error ? error->message : "no registry");
        m_main = makeBook("qel-test-main", "Main");
        m_other = makeBook("qel-test-other", "Other");
        QVERIFY(m_main && m_other);
        // The three cards cover a German number in national form, a foreign number and a name with
        // an accent; the rows and tests below rely on these exact values.
        QVERIFY(addCards(m_main, {card("Ann", "Bee", "030/1000001"), card("Carl", "Dee", "+44 20 7946 0123"),
                                  card("Émile", "Zola", "+33 1 23 45 67 89")}));
        QVERIFY(addCards(m_other, {card("Otto", "Ode", "+49 89 1234567")}));
    }
    // Runs after a skip or a failed set-up too, so each step checks that there is something to
    // release. Clients go before the registry, and the bus goes last because they all talk through
    // it.
    void cleanupTestCase()
    {
        for (EBookClient *book : {m_main, m_other}) {
            if (book)
                g_object_unref(book);
        }
        if (m_registry)
            g_object_unref(m_registry);
        if (m_bus.state() == QProcess::Running) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }

    // Every enabled book, or those [addressbook] books names; the project's own
    // matcher decides: +44 30 1000001 is not the German 030/1000001.
    void looksUpAndSearchesThroughEveryBook_data()
    {
        // The columns are the extra [addressbook] lines, the qel arguments, the exit status (0
        // found, 1 nothing found) and the exact standard output.
        QTest::addColumn<QByteArray>("books");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        // With defaultRegion=DE the stored 030/1000001 and the typed 030 1000001 both mean +49 30
        // 1000001, so the next row finds the same card.
        QTest::newRow("national form") << QByteArray() << QStringList{"lookup", "030 1000001", "--name-only"} << 0 << "Ann Bee\n";
        QTest::newRow("international form") << QByteArray() << QStringList{"lookup", "+49 30 1000001", "--name-only"} << 0
                                            << "Ann Bee\n";
        QTest::newRow("another country's same digits") << QByteArray() << QStringList{"lookup", "+44 30 1000001", "--name-only"}
                                                       << 1 << "";
        QTest::newRow("of the second book") << QByteArray() << QStringList{"lookup", "+49891234567", "--name-only"} << 0
                                            << "Otto Ode\n";
        // Neither the capital nor the accent of Émile is typed, yet the card has to match.
        QTest::newRow("search, folded") << QByteArray() << QStringList{"search", "emile", "--name-only"} << 0 << "Émile Zola\n";
        QTest::newRow("the named book only") << QByteArray("books=qel-test-other\n")
                                             << QStringList{"lookup", "030 1000001", "--name-only"} << 1 << "";
        // The uid qel-test-gone belongs to no book: a missing one must not spoil the look-up in
        // the others. The spaces around the equals sign and after the comma have to be accepted as
        // well.
        QTest::newRow("the named book's card") << QByteArray("books = qel-test-other, qel-test-gone\n")
                                               << QStringList{"lookup", "+49891234567", "--name-only"} << 0 << "Otto Ode\n";
    }
    void looksUpAndSearchesThroughEveryBook()
    {
        QFETCH(QByteArray, books);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        const QString folder = profile(books);
        QVERIFY(!folder.isEmpty());
        // Twice: the second run takes the cards from the index the first one wrote.
        for (int run = 0; run < 2; ++run) {
            const QelTest::QelRun found = qel(folder, arguments);
            QVERIFY2(found.status == status, qPrintable(found.err));
            QCOMPARE(found.out, out);
            QVERIFY2(!found.err.contains("folder"), qPrintable(found.err));
        }
    }

    // A card added to the service after qel looked is found by the next run.
    void aChangeReachesTheNextRun()
    {
        const QString folder = profile({});
        // This miss shows the number is unknown beforehand, so the later hit can come only from
        // the added card.
        QCOMPARE(qel(folder, {"lookup", "+49 40 555 0101", "--name-only"}).status, 1);
        QVERIFY(addCards(m_main, {card("Fay", "Gum", "+49 40 555 0101")}));
        const QelTest::QelRun found = qel(folder, {"lookup", "+49 40 555 0101", "--name-only"});
        QVERIFY2(found.status == 0, qPrintable(found.err));
        QCOMPARE(found.out, QString("Fay Gum\n"));
    }

    // A running qel serve sees a card added, changed and removed through its views.
    void serveFollowsTheBooks()
    {
        const QString folder = profile({});
        QProcess serve;
        serve.setProcessEnvironment(m_environment);
        serve.start(QStringLiteral(QEL_BINARY), {"-BETA", "--profile", folder, "serve", "--no-notify"});
        QVERIFY(serve.waitForStarted(5000));
        // The process has started long before its D-Bus name is there; a call made earlier would
        // find no service.
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(Service), 10000);
        // Asks the running serve over D-Bus and returns the first contact's ContactStr, or a null
        // string when the list is empty. The u suffix makes the second argument an unsigned
        // integer on the bus, and the call itself waits up to 10 s.
        const auto lookUp = [](const QString &number) {
            QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, "LookupNumberSync");
            message.setArguments({number, 5000u});
            const QDBusMessage answer = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
            QList<QVariantMap> contacts;
            answer.arguments().value(0).value<QDBusArgument>() >> contacts;
            return contacts.isEmpty() ? QString() : contacts.first().value("ContactStr").toString();
        };
        QCOMPARE(lookUp("+442079460123"), QString("Carl Dee"));
        // Shows that nobody has this number yet; the three polls that follow track one card
        // through its life.
        QCOMPARE(lookUp("+49 711 999 0001"), QString());

        QVERIFY(addCards(m_main, {card("Hal", "Ivy", "+49 711 999 0001")}));
        // The change arrives in serve on its own time, so the look-up is repeated for up to 5 s
        // instead of being made once.
        QTRY_COMPARE_WITH_TIMEOUT(lookUp("+49 711 999 0001"), QString("Hal Ivy"), 5000);

        // Changed in the service: the new name, under the same number.
        GSList *found = nullptr;
        GError *error = nullptr;
        // Fetches the card back from the service because changing and removing it need the uid it
        // was stored under, which addCards does not return.
        QVERIFY(e_book_client_get_contacts_sync(m_main, "(is \"family_name\" \"Ivy\")", &found, nullptr, &error));
        QCOMPARE(g_slist_length(found), 1u);
        EContact *hal = E_CONTACT(found->data);
        e_contact_set(hal, E_CONTACT_GIVEN_NAME, "Hale");
        QVERIFY(e_book_client_modify_contact_sync(m_main, hal, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error));
        QTRY_COMPARE_WITH_TIMEOUT(lookUp("+49 711 999 0001"), QString("Hale Ivy"), 5000);
        QVERIFY(e_book_client_remove_contact_sync(m_main, hal, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error));
        // Only now, as hal points into this list and was still needed for the removal.
        g_slist_free_full(found, g_object_unref);
        QTRY_COMPARE_WITH_TIMEOUT(lookUp("+49 711 999 0001"), QString(), 5000);

        // The configuration names one book now: serve reads that one alone, unrestarted.
        QVERIFY(QelTest::WriteProfile(folder, "[addressbook]\nsource=evolution\nbooks=qel-test-other\n[numbers]\ndefaultRegion=DE\n"));
        // Carl Dee is in the main book alone, so his disappearance shows that the new
        // configuration is in force. The next check therefore needs no polling.
        QTRY_COMPARE_WITH_TIMEOUT(lookUp("+442079460123"), QString(), 5000);
        QCOMPARE(lookUp("+49891234567"), QString("Otto Ode"));

        ::kill(pid_t(serve.processId()), SIGTERM);
        QVERIFY(serve.waitForFinished(10000));
        QCOMPARE(serve.exitCode(), 0);
    }

    // A person the host adds goes to the first book named, and is read back from it.
    void addsToTheFirstBookNamed()
    {
        // Uses the address book classes inside this process, without the qel binary. The feed
        // reaches the private bus through the variables initTestCase set.
        Qel::AddressBook book(QString(), m_dir.filePath("feed-cache"));
        // Takes a function that makes the feed, not a feed; this one never sets the error text it
        // is passed.
        book.setFeed("evolution-data-server (qel-test-other)", [](QString &) {
            return std::make_shared<Qel::EvolutionAddressBookFeed>(QStringList{"qel-test-other"}, std::chrono::seconds(10));
        });
        QVERIFY(book.people());
        Qel::AddressBookPerson person;
        person.setFirstName("Ida");
        person.setLastName("Newton");
        person.setPhones(Qel::AddressBookPerson::TextMultiValue{{Qel::AddressBookPerson::WorkLabel, "+49 69 1234 5678"}});
        book.add(person);
        QVERIFY(book.save());

        GSList *found = nullptr;
        GError *error = nullptr;
        // Reads through libebook and not through book, so the person must really have arrived in
        // the service.
        QVERIFY(e_book_client_get_contacts_sync(m_other, "(is \"family_name\" \"Newton\")", &found, nullptr, &error));
        QCOMPARE(g_slist_length(found), 1u);
        // The work label has to come back as the business phone. The string belongs to the
        // contact, so it is copied into a QString before the list is freed.
        QCOMPARE(QString::fromUtf8(static_cast<const char *>(e_contact_get_const(E_CONTACT(found->data), E_CONTACT_PHONE_BUSINESS))),
                 QString("+49 69 1234 5678"));
        g_slist_free_full(found, g_object_unref);
        const auto names = [&book] {
            QStringList names;
            for (const Qel::AddressBookPerson &held : *book.people())
                names.append(held.lastName());
            return names;
        };
        // The person has to show up in what the address book reads, which may take a moment after
        // the save.
        QTRY_VERIFY_WITH_TIMEOUT(names().contains("Newton"), 5000);
        QVERIFY(!names().contains("Bee")); // of the other book
    }

    // No service to answer: the instance fails, saying why, and nothing waits long.
    void failsWithoutTheService_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("reason");
        // Here nothing listens on the socket, so connecting fails at once. In the second row the
        // connection is made and only timeoutSeconds=1 ends the wait.
        QTest::newRow("no bus") << false << "evolution-data-server does not answer";
        QTest::newRow("a bus that never answers") << true << "did not answer within 1 s";
    }
    void failsWithoutTheService()
    {
        QFETCH(bool, silent);
        QFETCH(QString, reason);
        // Made while the working bus is still in use: profile() runs qel with m_environment, and
        // only the look-up below gets the broken address.
        const QString folder = profile("timeoutSeconds=1\n");
        QVERIFY(!folder.isEmpty());
        QLocalServer hung;
        const QString socket = m_dir.filePath(silent ? "hung-bus" : "no-bus");
        if (silent)
            QVERIFY(hung.listen(socket)); // takes the connection, never says a word
        QProcessEnvironment environment = m_environment;
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        QElapsedTimer timer;
        timer.start();
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(QStringLiteral(QEL_BINARY), {"--profile", folder, "lookup", "030 1000001"});
        QVERIFY(run.waitForStarted(5000));
        // Polling keeps this process's event loop turning, so the local server can take the
        // connection while qel waits.
        QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 15000);
        const QString err = QString::fromUtf8(run.readAllStandardError());
        // Exit status 3 sets a failed instance apart from 1, which would claim that the number is
        // unknown.
        QVERIFY2(run.exitCode() == 3, qPrintable(err));
        QVERIFY2(err.contains(reason), qPrintable(err));
        // Leaves room for starting the process on top of the 1 s limit, but catches a wait on a
        // longer default.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestQelEvolution)
#include "test_QelEvolution.moc"

// `qel serve` on the private session bus of the test run: every method and property,
// the bad calls, two clients at once, a clean end on SIGTERM; then following two real
// baresip softphones on loopback, with a notification service of the test's own.

#include "FakeSalesforceServer.h"
#include "FakeSugarServer.h"
#include "tests/support/QelProcess.h"
#include "tests/support/RawHttpServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {

// Every call in these tests goes to this name, path and interface. The name doubles as the sign of
// life: startServe takes the service as ready once the name is on the bus, and stopServe waits
// until it is gone.
const QString Service = QStringLiteral("org.qelintegration.Qel");
const QString Path = QStringLiteral("/org/qelintegration/Qel");
const QString Interface = QStringLiteral("org.qelintegration.Qel1");

// The baresip events the service reads, as baresip 1.0 sends them: a newer baresip
// that renames one fails here first. The callee's CALL_INCOMING reaches only the
// service (ctrl_tcp serves one connection at a time), so the notification stands for
// it; the caller's line shows the others.
const QStringList PinnedCallerEvents{"CALL_RINGING", "CALL_ESTABLISHED", "CALL_CLOSED"};

const char *const kAnn = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
                         "TEL;TYPE=WORK:+44 1632 960001\r\nEND:VCARD\r\n";
// Chosen to overlap with the card above: a search for "ann" matches both names and gives two
// contacts, while "bell" matches this one alone.
const char *const kAnna = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:anna-2\r\nN:Bell;Anna;;;\r\nFN:Anna Bell\r\n"
                          "TEL:+44 1632 960002\r\nEND:VCARD\r\n";

// Contact lists arrive as a still packed D-Bus argument, since Qt does not unpack a list of maps
// by itself. Callers take elements with value(0), so an empty list gives an empty string to
// compare and no access out of range.
QList<QVariantMap> contactsOf(const QVariant &value)
{
    QList<QVariantMap> out;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument >> out;
    return out;
}

// A TCP port on 127.0.0.1 nobody uses, and the one after it (baresip's SIP/TLS).
quint16 freePortPair()
{
    using Qel::Test::RawHttpServer;
    // The system picks the first port, and its neighbour may be taken by someone else, so the pair
    // is tried up to 50 times. A result of 0 means no pair was found; followsARealSoftphone checks
    // for it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        quint16 port = 0;
        quint16 after = 0;
        const int probe = RawHttpServer::bindLoopback(0, port);
        // The first port is still held while the second is bound, so both are free at the same
        // moment. The bound of 65000 keeps port + 1 within 16 bits, and a port left at 0 by a
        // failed first bind skips the second try with -1.
        const int next = port && port < 65000 ? RawHttpServer::bindLoopback(quint16(port + 1), after) : -1;
        if (probe >= 0)
            ::close(probe);
        if (next >= 0) {
            ::close(next);
            // Both sockets are closed by now: the pair is handed over as numbers, and the
            // softphone must be able to bind them itself.
            return port;
        }
    }
    return 0;
}

// Frames a message as its length, a colon, the text and a comma, so the reader knows where each
// one ends. {"a":1} has 7 bytes and becomes 7:{"a":1}, with the comma at the end. Several frames
// may simply be joined, as the flood test does.
QByteArray netstring(const QJsonObject &object)
{
    // toJson gives UTF-8 bytes, so the size taken from it is the byte count the frame needs, not a
    // count of characters.
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return QByteArray::number(json.size()) + ':' + json + ',';
}

// An incoming call's event `type` as baresip's ctrl_tcp frames it.
QByteArray callEvent(const QString &type, const QString &caller, const QString &id)
{
    return netstring({{"event", true}, {"type", type}, {"class", "call"}, {"direction", "incoming"},
                      {"peeruri", "sip:" + caller + "@127.0.0.1"}, {"id", id}});
}

} // namespace

// The test's own org.freedesktop.Notifications on the session bus while it lives:
// records every Notify and CloseNotification.
class NotificationStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Create it before the service under test, and check serving() first: if another process
    // already owns the notification name, registration fails and nothing would be recorded.
    NotificationStandIn()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object goes up before the name, so whoever sees the name appear finds the object
        // behind it. If the object cannot be registered, the name is not asked for at all.
        m_serving = bus.registerObject(ObjectPath, this, QDBusConnection::ExportAllSlots) && bus.registerService(Name);
    }
    ~NotificationStandIn() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(Name);
        bus.unregisterObject(ObjectPath);
    }
    bool serving() const { return m_serving; }
    // Counts only the notifications that were new, those with a replaces of 0. A Notify with 0
    // followed by one with 41 leaves two entries in shown but counts as one raised.
    qsizetype raised() const
    {
        return std::count_if(shown.cbegin(), shown.cend(), [](const Shown &one) { return one.replaces == 0; });
    }

    // What one Notify call carried, as far as the tests look at it. A replaces of 0 asks for a new
    // notification; another value names the one to change.
    struct Shown
    {
        uint replaces;
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    // In order of arrival, updates included: first() is how a notification began and last() is
    // what the screen would show now.
    QList<Shown> shown;
    QList<uint> closed;

public slots:
    // Qt exports the slot under the D-Bus signature made from its parameter types, so these must
    // stay as they are for callers to reach it. The unnamed ones, the application's name, icon and
    // time-out, are not recorded.
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        shown.append({replaces, summary, body, actions, hints});
        // The same id for every notification. Tests therefore expect 41 wherever the service
        // refers back to one: in replaces, in CloseNotification, and in the ActionInvoked signal
        // they send themselves.
        return 41;
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return {"body", "actions"}; }

private:
    static constexpr const char *Name = "org.freedesktop.Notifications";
    static constexpr const char *ObjectPath = "/org/freedesktop/Notifications";
    bool m_serving = false;
};

// Collects the service's signals.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    // Whole messages are kept and read by position. Argument 0 is the request's id in both
    // signals; in a delivery, argument 1 is the source's type and argument 4 the list of contacts.
    QList<QDBusMessage> delivered, finished;
public slots:
    // A slot that takes the QDBusMessage receives the signal whatever its argument types are, so
    // the contacts need no type registered for them here.
    void onDelivered(const QDBusMessage &message) { delivered.append(message); }
    void onFinished(const QDBusMessage &message) { finished.append(message); }
};

// One profile and one environment, built in initTestCase, serve all test functions; each test that
// needs the service on the session bus starts its own and ends it with stopServe. Tests that add
// an instance or write the configuration undo that through scope guards, so that a failed check,
// which returns early, leaves the profile as the next test expects it.
class TestQelServe : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Given to the service and to every command-line run alike, so that an instance added with
    // qel() is there when the service starts.
    QString m_profile;
    std::unique_ptr<QProcess> m_serve;
    QProcessEnvironment m_environment;
    // What `add` printed for the Lync instance; later `set` commands name the instance by it.
    QString m_lync;

    // Runs one command to its end with nothing on its standard input. Setting a secret needs
    // input, so those places call RunQel directly with the password.
    QelTest::QelRun qel(const QStringList &arguments)
    {
        return QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile, arguments, {}, m_environment);
    }
    QByteArray recorded(const char *file) const
    {
        QFile f(m_dir.filePath(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Writes a small shell script that takes the place of a real program. The file is closed
    // before it is made executable, so its text is complete by the time anything can run it.
    static bool standIn(const QString &path, const QByteArray &body)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\n" + body);
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Returns true only when the service's name is on the bus, so a caller may send a call right
    // away. False means the process did not start, ended early, or had no name after 10 seconds.
    bool startServe(const QStringList &extra)
    {
        m_serve = std::make_unique<QProcess>();
        m_serve->setProcessEnvironment(m_environment);
        // Standard error stays apart from standard output: followsARealSoftphone reads it alone to
        // learn when the service follows baresip.
        m_serve->setProcessChannelMode(QProcess::SeparateChannels);
        m_serve->start(QStringLiteral(QEL_BINARY), QStringList{"-BETA", "--profile", m_profile, "serve"} + extra);
        if (!m_serve->waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        // qWait runs the event loop between looks, which is also what lets QProcess notice that
        // the program has ended.
        while (timer.elapsed() < 10000) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(Service))
                return true;
            // A service that gave up will not take the name any more, so this fails at once rather
            // than after the full 10 seconds.
            if (m_serve->state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return false;
    }
    // Returns the exit code after SIGTERM, and -1 if the service was not running, did not end
    // within 5 seconds or crashed. Comparing the result with 0 thus checks that it was still alive
    // and ended in order.
    int stopServe()
    {
        if (!m_serve || m_serve->state() != QProcess::Running)
            return -1;
        ::kill(pid_t(m_serve->processId()), SIGTERM);
        // A service that ignores SIGTERM is killed, as it would otherwise keep the bus name and
        // the next test would talk to it.
        if (!m_serve->waitForFinished(5000)) {
            m_serve->kill();
            m_serve->waitForFinished(2000);
            return -1;
        }
        // exitCode() means something only after a normal exit, so a crash is told apart first.
        const int status = m_serve->exitStatus() == QProcess::NormalExit ? m_serve->exitCode() : -1;
        // The name goes with the process.
        QElapsedTimer timer;
        // The bus may notice the end a little later than QProcess does. Without this wait the next
        // startServe could find the old name and report a service as ready that has not got it
        // yet.
        timer.start();
        while (QDBusConnection::sessionBus().interface()->isServiceRegistered(Service) && timer.elapsed() < 5000)
            QTest::qWait(20);
        return status;
    }
    QDBusMessage call(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, method);
        message.setArguments(arguments);
        // An error comes back as a message of type ErrorMessage, which callers tell apart by
        // type(). Blocking runs no event loop, so signals sent meanwhile reach a recorder only in
        // a later wait. The 10 seconds lie above the longest time-out, 5000 ms, that tests pass to
        // a synchronous method through here.
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    }
    // Starts the service following a softphone of the test's own on `softphone`: the
    // connection the service made to it, or null.
    QTcpSocket *serveFollowing(QTcpServer &softphone)
    {
        // The order matters: the system picks the port in listen(), and only then can serverPort()
        // go into the service's arguments.
        if (!softphone.listen(QHostAddress::LocalHost)
            || !startServe({"--baresip", QStringLiteral("127.0.0.1:%1").arg(softphone.serverPort())}))
            return nullptr;
        QElapsedTimer timer;
        timer.start();
        while (!softphone.hasPendingConnections() && timer.elapsed() < 10000)
            QTest::qWait(10);
        // Null when nobody connected in time, which callers check. The socket is a child of the
        // server, so it is valid only as long as the caller's QTcpServer lives and must not be
        // deleted separately.
        return softphone.nextPendingConnection();
    }
    // Looks a number up and waits for the end of that very request. The recorder must already be
    // connected to RequestFinished, or the signal would be missed and the wait would run out.
    QString finishedRequest(const QString &number, SignalRecorder &recorder)
    {
        const QDBusMessage reply = call("LookupNumber", {number});
        const QString request = reply.arguments().value(0).toString();
        // The QTRY macros return without a value on failure, which this function's QString result
        // does not allow; the lambda takes that return. After a failed wait the test is marked as
        // failed, but the id is still returned. The signal is matched by id, so ends of other
        // requests do not count.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(std::any_of(recorder.finished.cbegin(), recorder.finished.cend(),
                                                   [&](const QDBusMessage &m) { return m.arguments().value(0) == request; }),
                                       5000); }();
        return request;
    }

private slots:
    void initTestCase()
    {
        // Everything below talks to the session bus, so a missing one stops the run here with a
        // reason.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the tests run inside a private session bus (scripts/test)");
        m_profile = m_dir.filePath("profile");
        QVERIFY(QDir().mkpath(m_profile + "/addressbook"));
        QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
        for (const auto &[file, card] : {std::pair{"ann.vcf", kAnn}, std::pair{"anna.vcf", kAnna}}) {
            QFile f(m_profile + "/addressbook/" + file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(card);
        }
        // The desktop's opener and the Lync runner, recording what they are given.
        QVERIFY(standIn(m_dir.filePath("bin/xdg-open"), "printf '%s\\n' \"$1\" >> '" + QFile::encodeName(m_dir.filePath("opened")) + "'\n"));
        // This one keeps what comes on its standard input, not its arguments. The presence tests
        // later search that record for "click menu item" and a number.
        QVERIFY(standIn(m_dir.filePath("bin/osascript"),
                        "cat >> '" + QFile::encodeName(m_dir.filePath("scripts")) + "'\n"));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("PATH", m_dir.filePath("bin") + ":/usr/bin:/bin");
        // These three come from the desktop the tests are run on. With them gone, no browser
        // setting and no display reach the programs started here.
        m_environment.remove("BROWSER");
        m_environment.remove("DISPLAY");
        m_environment.remove("WAYLAND_DISPLAY");
        QCOMPARE(qel({"add", "OS X Contacts"}).status, 0);
        const QelTest::QelRun lync = qel({"-BETA", "add", "Lync"});
        QCOMPARE(lync.status, 0);
        m_lync = lync.out.trimmed();
        QCOMPARE(qel({"-BETA", "set", m_lync, "QelIntegrationStateUpdate=true"}).status, 0);
    }
    // Runs after every test function, also when a failed check returned before stopServe. A
    // service left running would hold the name, and the next one would be refused.
    void cleanup()
    {
        if (m_serve && m_serve->state() == QProcess::Running) {
            m_serve->kill();
            m_serve->waitForFinished(5000);
        }
    }

    void methodsAndPropertiesAnswer()
    {
        // No notification service is on the bus in this test, so the service is told not to
        // notify.
        QVERIFY(startServe({"--no-notify"}));
        QDBusInterface service(Service, Path, Interface);
        // section(' ', 2) keeps the text from the third word on: "a b 1.2" gives "1.2". The
        // property must equal the version that the command line prints.
        QCOMPARE(service.property("Version").toString(), qel({"--version"}).out.section(' ', 2).trimmed());
        QVERIFY(service.property("IntegrationTypes").toStringList().contains("Lync"));

        // A caller written otherwise than stored; the keys of a --json line.
        const QDBusMessage looked = call("LookupNumberSync", {"+441632960001", 5000u});
        QCOMPARE(looked.type(), QDBusMessage::ReplyMessage);
        const QList<QVariantMap> contacts = contactsOf(looked.arguments().value(0));
        // One, although two cards are stored: the numbers differ in the last digit only, so this
        // also checks that a near match is not taken.
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts.first().value("ContactStr").toString(), QString("Ann Lee"));
        const QJsonObject line = QJsonDocument::fromJson(qel({"lookup", "+441632960001", "--json"}).out.toUtf8()).object();
        // Both kinds of map list their keys sorted, so the lists can be compared directly. Only
        // the keys are compared, which keeps the D-Bus form and the --json form of a contact in
        // step.
        QCOMPARE(QStringList(contacts.first().keys()), line.keys());

        // "ann" fits Ann Lee and Anna Bell, so this expects two from the one address book.
        const QDBusMessage searched = call("SearchSync", {"ann", "all", 5000u});
        QCOMPARE(contactsOf(searched.arguments().value(0)).size(), 2);

        // The asynchronous form: deliveries and the end as signals.
        SignalRecorder recorder;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Both connections are made before the look-up starts; signals sent earlier than that
        // would be lost.
        QVERIFY(bus.connect(Service, Path, Interface, "ContactsDelivered", &recorder, SLOT(onDelivered(QDBusMessage))));
        QVERIFY(bus.connect(Service, Path, Interface, "RequestFinished", &recorder, SLOT(onFinished(QDBusMessage))));
        // Written without the country code, unlike the stored +44 1632 960002; its digits are the
        // tail of the stored ones. The helper returns when the request has ended.
        const QString request = finishedRequest("1632 960002", recorder);
        QVERIFY(!request.isEmpty());
        // Filters by request id as well as by source type, so a delivery of another request cannot
        // pass for this one.
        const auto delivery = std::find_if(recorder.delivered.cbegin(), recorder.delivered.cend(), [&](const QDBusMessage &m) {
            return m.arguments().value(0) == request && m.arguments().value(1) == QString("OS X Contacts");
        });
        QVERIFY(delivery != recorder.delivered.cend());
        QCOMPARE(contactsOf(delivery->arguments().value(4)).value(0).value("ContactStr").toString(), QString("Anna Bell"));

        // Pop: the first contact of a request the service still holds.
        const QDBusMessage popped = call("Pop", {request, 1u});
        QVERIFY2(popped.type() == QDBusMessage::ReplyMessage, qPrintable(popped.errorMessage()));
        // Contacts are counted from 1. The boolean in the reply is checked apart from the reply's
        // type, as a call may succeed and still answer false.
        QCOMPARE(popped.arguments().value(0).toBool(), true);
        QVERIFY2(recorded("opened").contains("addressbook://anna-2"), recorded("opened").constData());

        // Presence goes through the handler to the Lync instance.
        QFile::remove(m_dir.filePath("scripts"));
        call("SetAvailabilityState", {2, 1, false, false, false});
        QTRY_VERIFY_WITH_TIMEOUT(recorded("scripts").contains("click menu item 4"), 5000);
        QCOMPARE(stopServe(), 0);
    }

    // Each row is a call, its arguments and a piece of the expected error text. "REQUEST" stands
    // for the id of a finished request, which is not known until the test function has made one.
    void badCallsAreErrorsAndChangeNothing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty number") << "LookupNumber" << QVariantList{""} << "the number is empty";
        // Two blanks count as no term at all, so length alone does not make a search term
        // acceptable.
        QTest::newRow("blank term") << "SearchSync" << QVariantList{"  ", "all", 100u} << "the search term is empty";
        // At this point the profile holds an address book and a Lync instance but no Salesforce
        // one, so that name stands for no source.
        QTest::newRow("unknown source") << "Search" << QVariantList{"ann", "Salesforce"} << "unknown source";
        QTest::newRow("a text past the limit") << "LookupNumberSync" << QVariantList{QString(300, '1'), 100u} << "longer than";
        QTest::newRow("unknown request") << "Pop" << QVariantList{"no-such-request", 1u} << "unknown request";
        // The request behind REQUEST has exactly one contact, so 1 is the only index that exists.
        // This row and the next try below and above it.
        QTest::newRow("index 0") << "Pop" << QVariantList{"REQUEST", 0u} << "there is no contact 0";
        QTest::newRow("index past the end") << "Pop" << QVariantList{"REQUEST", 5u} << "there is no contact 5";
        // 42 travels as an integer where the method takes text, so the call does not fit the
        // method's signature.
        QTest::newRow("wrong argument types") << "LookupNumber" << QVariantList{42} << "";
        // 257 characters is one more than the limit named in the message, so this tests the edge
        // itself.
        QTest::newRow("an availability text past the limit") << "SetAvailabilityText" << QVariantList{QString(257, 'x')}
                                                             << "longer than 256";
    }
    void badCallsAreErrorsAndChangeNothing()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, error);
        QVERIFY(startServe({"--no-notify"}));
        SignalRecorder recorder;
        QDBusConnection::sessionBus().connect(Service, Path, Interface, "RequestFinished", &recorder, SLOT(onFinished(QDBusMessage)));
        // Made for every row, so each bad call meets a service that already holds a finished
        // request with one contact.
        const QString request = finishedRequest("+441632960001", recorder);
        // By reference, so the placeholder is replaced in the list that is sent.
        for (QVariant &argument : arguments)
            if (argument == QVariant("REQUEST"))
                argument = request;
        const QDBusMessage reply = call(method, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QVERIFY2(reply.errorMessage().contains(error), qPrintable(reply.errorMessage()));
        // Still there, still answering.
        QCOMPARE(contactsOf(call("LookupNumberSync", {"+441632960001", 5000u}).arguments().value(0)).size(), 1);
        QCOMPARE(stopServe(), 0);
    }

    void twoClientsAtOnce()
    {
        QVERIFY(startServe({"--no-notify"}));
        // Two named connections have two addresses on the bus, so the service sees two different
        // callers. Calls over the shared session connection would look like one client.
        QDBusConnection first = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "first-client");
        QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-client");
        QDBusMessage ann = QDBusMessage::createMethodCall(Service, Path, Interface, "LookupNumberSync");
        ann.setArguments({"+441632960001", 5000u});
        QDBusMessage anna = QDBusMessage::createMethodCall(Service, Path, Interface, "SearchSync");
        anna.setArguments({"bell", "all", 5000u});
        // Both calls are on their way before either answer is awaited, so the service has to tell
        // the two open requests apart and send each result to its own caller.
        QDBusPendingCall a = first.asyncCall(ann);
        QDBusPendingCall b = second.asyncCall(anna);
        QTRY_VERIFY_WITH_TIMEOUT(a.isFinished() && b.isFinished(), 10000);
        QCOMPARE(contactsOf(a.reply().arguments().value(0)).value(0).value("ContactStr").toString(), QString("Ann Lee"));
        QCOMPARE(contactsOf(b.reply().arguments().value(0)).value(0).value("ContactStr").toString(), QString("Anna Bell"));
        // Qt keeps a named connection until it is told to drop it, even when no variable refers to
        // it any more.
        QDBusConnection::disconnectFromBus("first-client");
        QDBusConnection::disconnectFromBus("second-client");
        QCOMPARE(stopServe(), 0);
    }

    // A CRM whose server takes the connection and never answers holds back no other
    // source: the next caller is named from the address book while the first call's
    // CRM search still hangs.
    void aHungServerDelaysNoOtherSource()
    {
        Qel::Test::RawHttpServer silent{QByteArray()};
        const QelTest::QelRun added = qel({"add", "SugarCRM", "--name", "Hung CRM"});
        QCOMPARE(added.status, 0);
        const QString crm = added.out.trimmed();
        // Runs on every way out, so the hanging CRM does not slow later look-ups. Guards run in
        // reverse order of creation: the configuration file goes first, then the instance, and the
        // server, created earliest, last.
        const auto removeCrm = qScopeGuard([&] { qel({"remove", crm}); });
        QCOMPARE(qel({"set", crm, "QelIntegrationUsername=ann", "QelIntegrationURL=" + silent.url("/").toString()}).status, 0);
        // The secret is read from standard input, hence the direct RunQel with the password and a
        // line end.
        QCOMPARE(QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile, {"set", crm, "--secret", "QelIntegrationPassword"},
                                 "pw\n", m_environment)
                     .status,
                 0);
        // The hung search must outlast the test, however slow the machine.
        QVERIFY(QelTest::WriteProfile(m_profile, "[http]\noperationTimeoutSeconds=300\n"));
        const auto plainProfile = qScopeGuard([&] { QFile::remove(m_profile + "/qelintegration.conf"); });
        QVERIFY(startServe({"--no-notify"}));

        // The asynchronous form must answer at once, even though the request it opens will stay
        // open behind the silent CRM.
        QCOMPARE(call("LookupNumber", {"+441632960002"}).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(!silent.requests().isEmpty(), 5000); // the first call's CRM search hangs
        // A synchronous call ends at its time-out with what was delivered by then.
        QElapsedTimer waited;
        waited.start();
        const QDBusMessage second = call("LookupNumberSync", {"+441632960001", 1000u});
        QCOMPARE(second.type(), QDBusMessage::ReplyMessage);
        // The lower bound shows that the call waited for the hanging source, with 100 ms of slack
        // for timers; the upper one that it did not wait for the 300 seconds of the HTTP time-out.
        // A reply after 1010 ms passes, one after 200 ms does not.
        QVERIFY2(waited.elapsed() >= 900 && waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(contactsOf(second.arguments().value(0)).value(0).value("ContactStr").toString(), QString("Ann Lee"));

        // Every open request stays open: past the most, a call is refused as busy, and
        // the callers still waiting are not answered early.
        QDBusMessage waiting = QDBusMessage::createMethodCall(Service, Path, Interface, "LookupNumberSync");
        waiting.setArguments({"+441632960001", 20000u});
        // Its own time-out of 20 seconds ends before the 30 seconds of the D-Bus call, and both
        // are meant to outlast the checks below, so an early answer would mean that the service
        // pushed it out.
        QDBusPendingCall patient = QDBusConnection::sessionBus().asyncCall(waiting, 30000);
        QList<QDBusPendingCall> calls;
        // Sent without waiting for answers. With the three requests opened before, 259 have been
        // asked for in all.
        for (int i = 0; i < 256; ++i)
            calls.append(QDBusConnection::sessionBus().asyncCall(
                QDBusMessage::createMethodCall(Service, Path, Interface, "LookupNumber") << QStringLiteral("+441632960001")));
        // Each of the calls must be answered, either with a request's id or with an error; none
        // may be left hanging because there is no room.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(calls.cbegin(), calls.cend(), [](const QDBusPendingCall &c) { return c.isFinished(); }),
                                 10000);
        const auto busy = std::count_if(calls.cbegin(), calls.cend(), [](const QDBusPendingCall &c) {
            return c.reply().type() == QDBusMessage::ErrorMessage && c.reply().errorName() == "org.qelintegration.Qel1.Error.Busy";
        });
        // If all three earlier requests are still open, three refusals mean 256 open at once: 253
        // of the new calls fit and 3 do not. Fewer are accepted, but at least one must be refused.
        QVERIFY2(busy >= 1 && busy <= 3, qPrintable(QString::number(busy))); // the three before were still open
        QVERIFY(!patient.isFinished());
        // Hundreds of requests are still open here, and SIGTERM must end the service with 0 all
        // the same.
        QCOMPARE(stopServe(), 0);
    }

    // Pop reaches the last 32 finished requests, however many came after one that is
    // still open.
    void finishedRequestsAreKeptNewestFirst()
    {
        QVERIFY(startServe({"--no-notify"}));
        SignalRecorder recorder;
        QDBusConnection::sessionBus().connect(Service, Path, Interface, "RequestFinished", &recorder, SLOT(onFinished(QDBusMessage)));
        QStringList requests;
        // One after the other, each finished before the next begins, so the list is in the order
        // of finishing. 33 is one more than the service keeps.
        for (int i = 0; i < 33; ++i)
            requests.append(finishedRequest("+441632960001", recorder));
        // Index 0 is the oldest and has been pushed out by the 33rd. Index 1, tried next, is now
        // the oldest of the 32 still held; together they pin the limit from both sides.
        QCOMPARE(call("Pop", {requests.first(), 1u}).type(), QDBusMessage::ErrorMessage);
        QFile::remove(m_dir.filePath("opened"));
        const QDBusMessage popped = call("Pop", {requests.at(1), 1u});
        QVERIFY2(popped.type() == QDBusMessage::ReplyMessage && popped.arguments().value(0).toBool(),
                 qPrintable(popped.errorMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(recorded("opened").contains("addressbook://ann-1"), 10000);
        // A service maps no window, views or other type's modules for this.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(m_serve->processId()));
        // Read only after look-ups and a Pop, so that a library loaded on first use would show up
        // in the list too.
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // The library's name is the failure message, so a failed run says which one was pulled in.
        for (const char *library : {"libQt6Widgets", "libQt6Gui", "libqelwindow", "libqelviews", "libcurl", "libodbc", "libhidapi"})
            QVERIFY2(!mapped.contains(library), library);
        QCOMPARE(stopServe(), 0);
    }

    // The installed bus activation file starts the service on the first call to its
    // name: a bus of the test's own whose service folder holds that file (pointed at
    // the built qel), and a call with nobody serving yet.
    void theFirstCallStartsTheService()
    {
        // The socket, the configuration and the service folder of this bus all live here, apart
        // from the session bus that the other tests use.
        const QString busDir = m_dir.filePath("activation");
        const QString services = busDir + "/services";
        QVERIFY(QDir().mkpath(services));
        QFile templ(QStringLiteral(QEL_SOURCE_DIR "/host/session/org.qelintegration.Qel.service.in"));
        QVERIFY(templ.open(QIODevice::ReadOnly));
        QByteArray file = templ.readAll();
        // replace() does nothing when the text is not found. This check makes a changed template
        // fail here, and not later as a service that never starts.
        QVERIFY(file.contains("@CMAKE_INSTALL_FULL_BINDIR@/qel serve"));
        // Only the program and its options are exchanged; the rest of the installed file is used
        // as it is, so its name line is tested as well.
        file.replace("@CMAKE_INSTALL_FULL_BINDIR@/qel serve",
                     QFile::encodeName(QStringLiteral(QEL_BINARY)) + " --profile " + QFile::encodeName(m_profile) + " serve --no-notify");
        QFile service(services + "/org.qelintegration.Qel.service");
        QVERIFY(service.open(QIODevice::WriteOnly));
        service.write(file);
        // The daemon reads the file from disk, so it has to be written out before the daemon
        // starts.
        service.close();
        const QString address = "unix:path=" + busDir + "/bus";
        QFile config(busDir + "/bus.conf");
        QVERIFY(config.open(QIODevice::WriteOnly));
        // A session bus that listens on the socket above and looks for services in the test's
        // folder only. The policy has to allow owning names and sending to them, or the service
        // could start but not take its name.
        config.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                      "<listen>" + address + "</listen><auth>EXTERNAL</auth><servicedir>" + services + "</servicedir>"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n").toUtf8());
        config.close();
        QProcess daemon;
        QProcessEnvironment environment = m_environment;
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address); // what the service it starts connects to
        daemon.setProcessEnvironment(environment);
        // Without forking, the daemon stays this QProcess's own child, so terminate() reaches it.
        // It prints its address when it is listening, and that output is what the next line waits
        // for.
        daemon.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        QVERIFY(daemon.waitForReadyRead(10000));
        {
            // The block ends the life of the connection object before disconnectFromBus: the link
            // closes only when no copy refers to it any more.
            QDBusConnection bus = QDBusConnection::connectToBus(address, "activation-bus");
            QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
            // Shows that nothing has taken the name yet, so the answer below can only come from a
            // service that the bus itself started.
            QVERIFY(!bus.interface()->isServiceRegistered(Service));
            QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "LookupNumberSync");
            call.setArguments({"+441632960001", 5000u});
            // The 20 seconds cover the start of the service as well as the look-up, whose own
            // limit is 5.
            const QDBusMessage reply = bus.call(call, QDBus::Block, 20000);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QCOMPARE(contactsOf(reply.arguments().value(0)).value(0).value("ContactStr").toString(), QString("Ann Lee"));
            QVERIFY(bus.interface()->isServiceRegistered(Service));
        }
        QDBusConnection::disconnectFromBus("activation-bus");
        // The bus goes, and with it the service's name: it ends.
        QProcess find;
        // The service is the bus daemon's child, so its process id has to be looked up, and that
        // while it still runs. The profile's path in the pattern limits the hits to this run, and
        // "--" keeps pgrep from reading the pattern as options.
        find.start("pgrep", {"-f", "--", "--profile " + m_profile + " serve --no-notify"});
        find.waitForFinished(5000);
        const QList<QByteArray> started = find.readAllStandardOutput().split('\n');
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(10000));
        for (const QByteArray &pid : started) {
            // The output ends with a line break, which leaves an empty last piece. As a number
            // that would be 0, and kill(0, 0) asks about the test's own process group, which is
            // there, so the wait would run out.
            if (pid.trimmed().isEmpty())
                continue;
            // Signal 0 is not delivered; it only asks whether the process exists. The call fails
            // once the service has ended, which is what is awaited.
            QTRY_VERIFY_WITH_TIMEOUT(::kill(pid.trimmed().toInt(), 0) != 0, 10000);
        }
    }

    // A softphone of the test's own on baresip's control port: what each way a call
    // ends leaves on the screen and in presence. The presence values are set so that
    // each state gives Lync another menu item (ringing 3, in a call 4 through its
    // device, idle 8), and the notification service answers every Notify with id 41.
    void aCallEndsWithItsNotification_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QStringList>("events"); // after CALL_INCOMING; "gone": baresip goes away
        QTest::addColumn<QString>("body");
        // The menu items Lync must be given during the whole call, in order. "3", "8" is a call
        // that rang and ended; a "4" between them means it was answered.
        QTest::addColumn<QStringList>("items");
        // True when the notification must be withdrawn, false when it must turn into one for a
        // missed call.
        QTest::addColumn<bool>("closed");
        QTest::newRow("missed: replaced in place") << "+441632960001" << QStringList{"CALL_CLOSED"} << "Ann Lee"
                                                   << QStringList{"3", "8"} << false;
        QTest::newRow("answered: closed") << "+441632960001" << QStringList{"CALL_ESTABLISHED", "CALL_CLOSED"}
                                          << "Ann Lee" << QStringList{"3", "4", "8"} << true;
        // Must leave the same traces as an ordinary hang-up, although no CALL_CLOSED ever arrives.
        QTest::newRow("baresip gone mid-call") << "+441632960001" << QStringList{"CALL_ESTABLISHED", "gone"} << "Ann Lee"
                                               << QStringList{"3", "4", "8"} << true;
        // No card has this number. The text names the failed source too, so the user can tell "not
        // known" from "could not be asked".
        QTest::newRow("unknown caller, a CRM failed") << "+441632960077" << QStringList{"CALL_CLOSED"}
                                                      << "No contact found\nDown CRM failed: " << QStringList{"3", "8"}
                                                      << false;
        // 40 letters are enough to recognise the long name; the test function checks the cut
        // itself.
        QTest::newRow("a long name is cut") << "+441632960009" << QStringList{"CALL_CLOSED"} << QString(40, 'W')
                                            << QStringList{"3", "8"} << false;
    }
    void aCallEndsWithItsNotification()
    {
        QFETCH(QString, caller);
        QFETCH(QStringList, events);
        QFETCH(QString, body);
        QFETCH(QStringList, items);
        QFETCH(bool, closed);
        // Must be on the bus before the service starts, as the service is started without
        // --no-notify here.
        NotificationStandIn notifications;
        QVERIFY(notifications.serving());
        QVERIFY(QelTest::WriteProfile(m_profile, "[presence]\nringingAvailability=0\nringingDevice=7\n"
                                                 "inCallAvailability=1\ninCallDevice=3\n"));
        const auto plainProfile = qScopeGuard([&] { QFile::remove(m_profile + "/qelintegration.conf"); });
        // Not undone at the end: the setting stays with the shared Lync instance for the tests
        // that follow.
        QCOMPARE(qel({"-BETA", "set", m_lync, "QelIntegrationBusyInCall=true"}).status, 0);
        QFile longName(m_profile + "/addressbook/long.vcf");
        QVERIFY(longName.open(QIODevice::WriteOnly));
        // A surname of 2000 letters, twice the 1000 characters allowed in a notification. The card
        // is there for every row, but only the number 960009 finds it.
        longName.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:long-9\r\nN:" + QByteArray(2000, 'W') +
                       ";Ann;;;\r\nTEL:+44 1632 960009\r\nEND:VCARD\r\n");
        longName.close();
        const auto removeLong = qScopeGuard([&] { QFile::remove(m_profile + "/addressbook/long.vcf"); });
        QString crm;
        // Only the row that expects a failure gets a CRM; the others must not be slowed down or
        // changed by one.
        if (body.contains("failed")) {
            // Binding and closing at once yields a port where a connection is refused right away.
            // So the CRM fails quickly, unlike the silent server of the earlier test, which takes
            // the request and hangs.
            quint16 closedPort = 0;
            ::close(Qel::Test::RawHttpServer::bindLoopback(0, closedPort)); // nobody listens there
            crm = qel({"add", "SugarCRM", "--name", "Down CRM"}).out.trimmed();
            QCOMPARE(qel({"set", crm, "QelIntegrationUsername=ann",
                          QStringLiteral("QelIntegrationURL=http://127.0.0.1:%1/").arg(closedPort)})
                         .status,
                     0);
        }
        // The guard is made in every row, but crm stays empty where no CRM was added, and then
        // there is nothing to remove.
        const auto removeCrm = qScopeGuard([&] {
            if (!crm.isEmpty())
                qel({"remove", crm});
        });
        // The menu items are compared as a complete list, so clicks left over from an earlier row
        // would make it wrong.
        QFile::remove(m_dir.filePath("scripts"));

        QTcpServer softphone;
        QTcpSocket *peer = serveFollowing(softphone);
        QVERIFY(peer);
        // All events carry the same id, so the service sees one call going through its states.
        const auto event = [&](const QString &type) { peer->write(callEvent(type, caller, "call-1")); };
        event("CALL_INCOMING");
        // Looks at the latest notification, because the first may come before the sources have
        // answered and then be updated. The wait ends when the expected text is there.
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty() && notifications.shown.last().body.contains(body), 15000);
        // A copy, as shown grows with later calls and a reference into it could become invalid.
        // The missed-call notification is compared with it below.
        const NotificationStandIn::Shown ringing = notifications.shown.last();
        QCOMPARE(ringing.summary, "Incoming call from " + caller);
        for (const QString &next : events) {
            // Closing the connection stands for baresip going away; no event is sent with it.
            if (next == "gone")
                peer->close();
            else
                event(next);
        }
        // Collects the numbers of all menu clicks recorded so far. It reads the file again on
        // every try, so the comparison below can repeat it until the last click has been written.
        const auto scripts = [&] {
            QStringList found;
            static const QRegularExpression item(QStringLiteral("click menu item (\\d+)"));
            for (auto it = item.globalMatch(QString::fromUtf8(recorded("scripts"))); it.hasNext();)
                found.append(it.next().captured(1));
            return found;
        };
        // Order and number both count: a state reported twice fails as surely as one left out.
        QTRY_COMPARE_WITH_TIMEOUT(scripts(), items, 10000);
        if (closed) {
            // Exactly one close, for the id that Notify returned.
            QTRY_COMPARE_WITH_TIMEOUT(notifications.closed, QList<uint>{41}, 10000);
        } else {
            // Never answered: the same notification, now a missed call.
            QTRY_VERIFY_WITH_TIMEOUT(notifications.shown.last().summary.startsWith("Missed call"), 10000);
            const NotificationStandIn::Shown missed = notifications.shown.last();
            QCOMPARE(missed.summary, "Missed call from " + caller);
            // Naming the earlier id makes the desktop change the notification that is already
            // there, so a missed call leaves one entry and not two.
            QCOMPARE(missed.replaces, 41u);
            // Only the title changes. The caller's details and the buttons must survive, so that
            // the card can still be opened after the call.
            QCOMPARE(missed.body, ringing.body);
            QCOMPARE(missed.actions, ringing.actions);
            QVERIFY(notifications.closed.isEmpty());
        }
        for (const NotificationStandIn::Shown &shown : std::as_const(notifications.shown)) {
            // Holds for every state shown, not just the last one, since each of them reaches the
            // desktop.
            QVERIFY2(shown.body.size() <= 1000, qPrintable(QString::number(shown.body.size())));
            QVERIFY(!shown.hints.contains("category"));
        }
        // The long name must end in the ellipsis character, so the reader can see that something
        // was cut off.
        if (body.startsWith('W'))
            QVERIFY(ringing.body.endsWith(QChar(0x2026)));
        QCOMPARE(stopServe(), 0);
    }

    // A CRM that answers after the address book: its contact updates the call's one
    // notification in place (replaces_id), not a second one.
    void aLaterDeliveryUpdatesTheNotificationInPlace()
    {
        NotificationStandIn notifications;
        QVERIFY(notifications.serving());
        // The 300 ms keep this CRM behind the address book, so that a first notification can go
        // out before its contact arrives.
        Qel::Test::FakeSugarServer sugar(std::chrono::milliseconds(300));
        sugar.setAccount("ann", "pw");
        // The same number as Ann Lee's card but another name, so the call ends up with two
        // contacts from two sources.
        sugar.addRecord("Contacts", {"c-1", {{"first_name", "Ann"}, {"last_name", "Lee-Crm"}, {"phone_work", "+441632960001"}}});
        const QString crm = qel({"add", "SugarCRM", "--name", "Slow CRM"}).out.trimmed();
        const auto removeCrm = qScopeGuard([&] { qel({"remove", crm}); });
        QCOMPARE(qel({"set", crm, "QelIntegrationUsername=ann", "QelIntegrationURL=" + sugar.url("/sugar/").toString()}).status, 0);
        QCOMPARE(QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile, {"set", crm, "--secret", "QelIntegrationPassword"},
                                 "pw\n", m_environment)
                     .status,
                 0);
        QTcpServer softphone;
        QTcpSocket *peer = serveFollowing(softphone);
        QVERIFY(peer);
        peer->write(callEvent("CALL_INCOMING", "+441632960001", "call-2"));
        // The text "and 1 more" appears only when the second contact has been counted, so it marks
        // the moment the CRM's delivery has reached the screen.
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty() && notifications.shown.last().body.contains("and 1 more"), 15000);
        QCOMPARE(notifications.shown.first().replaces, 0u);
        QVERIFY2(notifications.shown.first().body.contains("Ann Lee (OS X Contacts)"), qPrintable(notifications.shown.first().body));
        QCOMPARE(notifications.shown.last().replaces, 41u);
        // The final count of new notifications: any number of updates is fine, a second
        // notification is not.
        QCOMPARE(notifications.raised(), 1);
        QCOMPARE(stopServe(), 0);
    }

    // A peer announcing calls by the hundred: at most ten new notifications a second.
    void aFloodOfCallsShowsTenASecond()
    {
        NotificationStandIn notifications;
        QVERIFY(notifications.serving());
        QTcpServer softphone;
        QTcpSocket *peer = serveFollowing(softphone);
        QVERIFY(peer);
        QByteArray flood;
        // Numbers run from +441632961000 to +441632961199 and each call has its own id, so none of
        // the 200 can be taken for a repeat of another.
        for (int call = 0; call < 200; ++call)
            flood += callEvent("CALL_INCOMING", QStringLiteral("+44163296%1").arg(1000 + call), QStringLiteral("flood-%1").arg(call));
        QElapsedTimer sent;
        // All the events go out in one write, so they reach the service as close together as
        // possible.
        peer->write(flood);
        sent.start();
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty(), 10000);
        // Gives the service time to overshoot; counting at the first notification would pass
        // whatever the limit.
        QTest::qWait(500);
        const qsizetype shown = notifications.raised();
        // Counts begun seconds: 600 ms gives 0 + 1 = 1 and allows 10 notifications, 1200 ms gives
        // 2 and allows 20. A slow machine thus gets a larger allowance that fits the time really
        // passed.
        const qint64 seconds = sent.elapsed() / 1000 + 1;
        QVERIFY2(shown >= 1 && shown <= 10 * seconds, qPrintable(QStringLiteral("%1 in %2 s").arg(shown).arg(seconds)));
        QCOMPARE(stopServe(), 0);
    }

    // A refused Salesforce login raises the library's alert: in the service, a
    // notification titled with the instance's name, not a window.
    void anAlertBecomesANotification()
    {
        NotificationStandIn notifications;
        QVERIFY(notifications.serving());
        Qel::Test::FakeSalesforceServer salesforce;
        salesforce.setAccount("ann@example.com", "rightTOKEN");
        // Sends the login to the test's own server. The guard below removes the file again, since
        // the other tests count on a profile without it.
        QVERIFY(QelTest::WriteProfile(m_profile, "[salesforce]\nloginUrl=" + salesforce.loginUrl().toString().toUtf8() + "\n"));
        const auto plainProfile = qScopeGuard([&] { QFile::remove(m_profile + "/qelintegration.conf"); });
        const QString crm = qel({"add", "Salesforce", "--name", "Sales"}).out.trimmed();
        const auto removeCrm = qScopeGuard([&] { qel({"remove", crm}); });
        QCOMPARE(qel({"set", crm, "QelIntegrationUsername=ann@example.com"}).status, 0);
        // Differs from the password the server knows, so the login is refused.
        QCOMPARE(QelTest::RunQel(QStringLiteral(QEL_BINARY), m_profile, {"set", crm, "--secret", "QelIntegrationPassword"},
                                 "wrong\n", m_environment)
                     .status,
                 0);
        // No --no-notify here, and no softphone either: alerts must be shown without a call to
        // follow.
        QVERIFY(startServe({}));
        // The look-up is what makes the service log in; its own reply is still an ordinary one, as
        // the refusal arrives separately.
        QCOMPARE(call("LookupNumber", {"+441632960001"}).type(), QDBusMessage::ReplyMessage);
        // Searches all notifications and not just the last, so another one does not hide the
        // alert.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(notifications.shown.cbegin(), notifications.shown.cend(),
                                             [](const NotificationStandIn::Shown &shown) {
                                                 return shown.summary == "Sales" && shown.body.contains("INVALID_LOGIN");
                                             }),
                                 10000);
        QCOMPARE(stopServe(), 0);
    }

    // The address book's folder and the region of numbers change in the configuration
    // while the service runs: the next look-up uses them, no restart needed.
    void aChangedConfigurationIsAppliedWhileServing()
    {
        // The card lies in a subfolder, so it is found only if the address book is read below its
        // top folder as well.
        const QString other = m_dir.filePath("other-book");
        QVERIFY(QDir().mkpath(other + "/work"));
        QFile card(other + "/work/cy.vcf");
        QVERIFY(card.open(QIODevice::WriteOnly));
        card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:cy-3\r\nN:Cole;Cy;;;\r\nTEL:+44 20 7946 0123\r\nEND:VCARD\r\n");
        card.close();
        const auto plainProfile = qScopeGuard([&] { QFile::remove(m_profile + "/qelintegration.conf"); });
        QVERIFY(startServe({"--no-notify"}));
        // Asks the running service anew each time it is used. The waits below repeat it until the
        // changed configuration has taken effect.
        const auto names = [&](const QString &number) {
            QStringList found;
            for (const QVariantMap &contact : contactsOf(call("LookupNumberSync", {number, 5000u}).arguments().value(0)))
                found.append(contact.value("ContactStr").toString());
            return found;
        };
        // Before the change the old folder is in use; without this the later empty answer for the
        // same number would prove nothing.
        QCOMPARE(names("+441632960001"), QStringList{"Ann Lee"});
        QVERIFY(QelTest::WriteProfile(m_profile, "[addressbook]\ndirectory=" + QFile::encodeName(other) + "\n"));
        QTRY_COMPARE_WITH_TIMEOUT(names("+442079460123"), QStringList{"Cy Cole"}, 10000);
        // The new folder replaces the old one and is not added to it, so Ann Lee is gone.
        QCOMPARE(names("+441632960001"), QStringList());
        QCOMPARE(names("020 7946 0123"), QStringList()); // no region: a national number is only digits
        QVERIFY(QelTest::WriteProfile(m_profile, "[addressbook]\ndirectory=" + QFile::encodeName(other) + "\n"
                                                 "[numbers]\ndefaultRegion=GB\n"));
        // With the region set to GB the leading 0 gives way to +44: 020 7946 0123 becomes +44 20
        // 7946 0123, the number on the card.
        QTRY_COMPARE_WITH_TIMEOUT(names("020 7946 0123"), QStringList{"Cy Cole"}, 10000);
        QCOMPARE(stopServe(), 0);
    }

    void aSecondServiceIsRefused()
    {
        QVERIFY(startServe({"--no-notify"}));
        // Run to its end, so the second service must give up by itself and not wait for the name.
        const QelTest::QelRun second = qel({"serve", "--no-notify"});
        QCOMPARE(second.status, 1);
        QVERIFY2(second.err.contains("already owned"), qPrintable(second.err));
        // The first one must have been left undisturbed by the attempt.
        QCOMPARE(stopServe(), 0);
    }

    // Two real softphones: the caller dials the callee, whose baresip the service
    // follows. The caller's number reaches the notification (found although stored
    // otherwise), the call drives presence (busy while ringing, busy in the call,
    // available after it), and "Open" pops the caller's card.
    void followsARealSoftphone()
    {
        const QString baresip = QStandardPaths::findExecutable("baresip");
        QVERIFY2(!baresip.isEmpty(), "baresip is not installed (scripts/install-deps installs baresip-core)");
        NotificationStandIn notifications;
        QVERIFY(notifications.serving());
        QDBusConnection bus = QDBusConnection::sessionBus();

        // A silent audio file, so that no sound device is needed.
        QFile silence(m_dir.filePath("silence.wav"));
        QVERIFY(silence.open(QIODevice::WriteOnly));
        // The explicit length of 44 is needed because the text contains zero bytes; without it the
        // array would end at the first of them.
        QByteArray wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0", 44);
        // 20 seconds of silence at 8000 two-byte samples a second, 320000 bytes in all.
        const QByteArray samples(8000 * 2 * 20, '\0');
        // WAV stores sizes with the low byte first. The one at offset 4 counts everything after
        // itself, 36 + 320000 = 320036; the one at offset 40, set next, counts the samples alone.
        qToLittleEndian<quint32>(quint32(36 + samples.size()), wav.data() + 4);
        qToLittleEndian<quint32>(quint32(samples.size()), wav.data() + 40);
        silence.write(wav + samples);
        silence.close();

        struct Phone
        {
            QString user;
            quint16 sip = 0, ctrl = 0, console = 0;
            QProcess process;
        };
        Phone caller, callee;
        // The caller's user name is Ann Lee's number, which is how it gets into the address that
        // the callee's baresip reports.
        caller.user = "+441632960001";
        callee.user = "callee";
        // Goes through pointers, as a QProcess inside the struct makes Phone impossible to copy.
        for (Phone *phone : {&caller, &callee}) {
            phone->sip = freePortPair();
            phone->ctrl = freePortPair();
            phone->console = freePortPair();
            QVERIFY(phone->sip && phone->ctrl && phone->console);
            const QString folder = m_dir.filePath(QStringLiteral("baresip-%1").arg(phone->user == "callee" ? "callee" : "caller"));
            QVERIFY(QDir().mkpath(folder));
            QFile config(folder + "/config");
            QVERIFY(config.open(QIODevice::WriteOnly));
            // Each phone reads its sound from the silent file and throws away what it would play.
            // ctrl_tcp is the port that the service or the test connects to for events and
            // commands.
            config.write(QStringLiteral("poll_method epoll\nsip_listen 127.0.0.1:%1\nmodule_path /usr/lib/baresip/modules\n"
                                        "module g711.so\nmodule aufile.so\nmodule_app account.so\nmodule_app ctrl_tcp.so\n"
                                        "ctrl_tcp_listen 127.0.0.1:%2\naudio_player aufile,/dev/null\naudio_alert aufile,/dev/null\n"
                                        "audio_source aufile,%3\n"
                                        // The menu's commands over TCP: how the test answers the call.
                                        "module cons.so\ncons_listen 127.0.0.1:%4\nmodule_app menu.so\n")
                             .arg(phone->sip)
                             .arg(phone->ctrl)
                             .arg(silence.fileName())
                             .arg(phone->console)
                             .toUtf8());
            config.close();
            QFile accounts(folder + "/accounts");
            QVERIFY(accounts.open(QIODevice::WriteOnly));
            // regint=0 turns registration off, so no SIP server is needed: the phones call each
            // other directly by address.
            accounts.write(QStringLiteral("<sip:%1@127.0.0.1:%2>;regint=0\n").arg(phone->user).arg(phone->sip).toUtf8());
            accounts.close();
            phone->process.setProcessChannelMode(QProcess::MergedChannels);
            phone->process.setStandardOutputFile(folder + "/output.log");
            phone->process.start(baresip, {"-f", folder});
            QVERIFY(phone->process.waitForStarted(5000));
        }
        // Created after both phones, so it runs before they are destroyed, and on a failed check
        // too.
        const auto stopPhones = qScopeGuard([&] {
            for (Phone *phone : {&caller, &callee}) {
                phone->process.kill();
                phone->process.waitForFinished(5000);
            }
        });
        // The test's own lines: the caller's ctrl_tcp (commands, its events) and the
        // callee's console (to answer).
        QTcpSocket toCaller, toCallee;
        // waitForStarted only says that the process runs, not that it listens yet, so connecting
        // is tried again for up to 10 seconds. abort() puts the socket back to its unconnected
        // state before each new try.
        for (auto [socket, port] : {std::pair{&toCaller, caller.ctrl}, std::pair{&toCallee, callee.console}}) {
            QElapsedTimer timer;
            timer.start();
            do {
                socket->abort();
                socket->connectToHost("127.0.0.1", port);
            } while (!socket->waitForConnected(200) && timer.elapsed() < 10000);
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        }
        QStringList callerEvents;
        QByteArray callerBuffer;
        connect(&toCaller, &QTcpSocket::readyRead, this, [&] {
            callerBuffer += toCaller.readAll();
            static const QRegularExpression type(QStringLiteral("\"type\":\"([A-Z_]+)\""));
            // The end of the last complete match. Everything up to there is dropped and the rest
            // kept, so an event split over two reads is found when its second half arrives, and
            // none is counted twice.
            qsizetype end = 0;
            // Latin-1 turns each byte into one character, so a position in the text is also the
            // position in the byte buffer.
            for (auto it = type.globalMatch(QString::fromLatin1(callerBuffer)); it.hasNext();) {
                const auto m = it.next();
                callerEvents.append(m.captured(1));
                end = m.capturedEnd();
            }
            callerBuffer.remove(0, end);
        });

        QFile::remove(m_dir.filePath("scripts"));
        QFile::remove(m_dir.filePath("opened"));
        // Follows the callee, whose control port takes one connection at a time; that is why the
        // test watches the caller's.
        QVERIFY(startServe({"--baresip", QStringLiteral("127.0.0.1:%1").arg(callee.ctrl)}));
        QByteArray said;
        // Each read empties the stream, so the pieces are gathered until the sentence is complete.
        // Dialling has to wait for it, or the incoming call could be announced before the service
        // listens.
        QTRY_VERIFY_WITH_TIMEOUT((said += m_serve->readAllStandardError()).contains("qel serve: following baresip"), 10000);

        toCaller.write(netstring({{"command", "dial"},
                                  {"params", QStringLiteral("sip:callee@127.0.0.1:%1").arg(callee.sip)},
                                  {"token", "dial"}}));
        QTRY_VERIFY_WITH_TIMEOUT(callerEvents.contains(PinnedCallerEvents[0]), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty() && notifications.shown.last().body.contains("Ann Lee"), 10000);
        QCOMPARE(notifications.shown.last().summary, QString("Incoming call from +441632960001"));
        QVERIFY2(notifications.shown.last().body.contains("OS X Contacts"), qPrintable(notifications.shown.last().body));
        QVERIFY(notifications.shown.last().actions.contains("open"));

        // "Open" on the notification pops the caller's card.
        QDBusMessage action = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                         "ActionInvoked");
        action << 41u << QStringLiteral("open");
        QVERIFY(bus.send(action));
        QTRY_VERIFY_WITH_TIMEOUT(recorded("opened").contains("addressbook://ann-1"), 10000);

        // The call has rung until now, so the notification and its button were checked before it
        // is answered.
        toCallee.write("/accept\n");
        // Waits for the answered state before hanging up, so the service goes through ringing, in
        // the call and ended one by one.
        QTRY_VERIFY_WITH_TIMEOUT(callerEvents.contains(PinnedCallerEvents[1]), 10000);
        toCaller.write(netstring({{"command", "hangup"}, {"token", "hangup"}}));
        QTRY_VERIFY_WITH_TIMEOUT(callerEvents.contains(PinnedCallerEvents[2]), 10000);

        // Ringing, in the call, after it: Lync's Status menu items 4 (busy), 4, 8 (available).
        const auto items = [&] {
            QStringList found;
            static const QRegularExpression item(QStringLiteral("click menu item (\\d+)"));
            for (auto it = item.globalMatch(QString::fromUtf8(recorded("scripts"))); it.hasNext();)
                found.append(it.next().captured(1));
            return found;
        };
        // The profile has no presence settings in this test, so ringing and being in the call both
        // lead to item 4. Two separate entries show that each change was passed on.
        QTRY_COMPARE_WITH_TIMEOUT(items(), (QStringList{"4", "4", "8"}), 10000);
        // The call was answered: its notification goes with it.
        QTRY_COMPARE_WITH_TIMEOUT(notifications.closed, QList<uint>{41}, 10000);

        QCOMPARE(stopServe(), 0);
    }
};

// Runs the tests with an event loop but without a graphical application, so no display is needed.
QTEST_GUILESS_MAIN(TestQelServe)
#include "test_QelServe.moc"

// What the service reads off baresip's ctrl_tcp socket: netstring framing, the caller's
// number in a peer URI, a connection that sends garbage, and the pauses between tries.

#include "host/serve/BaresipFollower.h"
#include "platform/SystemLog.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using Qel::Host::BaresipFollower;

namespace {

// Short pauses, so that the growth shows within a second.
const BaresipFollower::Pauses Quick{50, 400, 800, 300};

// Frames an event as baresip does, with the length counted in bytes: {} becomes 2:{}, with the
// closing comma included.
QByteArray netstring(const QByteArray &event)
{
    return QByteArray::number(event.size()) + ":" + event + ",";
}

// The next connection the follower makes, the event loop running meanwhile.
QTcpSocket *nextConnection(QTcpServer &server)
{
    QElapsedTimer timer;
    timer.start();
    while (!server.hasPendingConnections() && timer.elapsed() < 5000)
        QTest::qWait(5);
    // Null if five seconds pass without a connection, so callers check it before use. The server
    // owns the socket.
    return server.nextPendingConnection();
}

// The two raw strings join into one JSON object. The flood test swaps the quoted "c1" for other
// ids, so that text must occur just once.
const QByteArray Ringing = R"({"event":true,"type":"CALL_INCOMING","class":"call","direction":"incoming",)"
                           R"("peeruri":"sip:+441632960001@127.0.0.1:5060","id":"c1"})";

} // namespace

// The network tests play baresip's part: a QTcpServer listens on a free loopback port and the
// follower connects to it. Both live in one thread, so a test that waits for the follower has to
// let the event loop run, through qWait or the QTRY macros.
class TestBaresipFollower : public QObject
{
    Q_OBJECT

private slots:
    void numbersFromPeerUris_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("number");
        QTest::newRow("sip, international") << "sip:+441632960001@127.0.0.1:5060" << "+441632960001";
        // The user part ends at its first semicolon, so the phone-context inside it is dropped
        // along with the host and the transport.
        QTest::newRow("sip with parameters") << "sip:0301234567;phone-context=example.com@pbx;transport=tcp" << "0301234567";
        QTest::newRow("sips in angle brackets") << "<sips:0049301234567@pbx.example.com>" << "0049301234567";
        // A tel URI has no @ and no host. The hyphens stay in the number; just the parameters go.
        QTest::newRow("tel") << "tel:+49-30-1234567;ext=12" << "+49-30-1234567";
        QTest::newRow("percent-encoded plus") << "sip:%2B441632960001@host" << "+441632960001";
        QTest::newRow("a name, not a number") << "sip:alice@example.com" << QString();
        QTest::newRow("anonymous") << "sip:anonymous@anonymous.invalid" << QString();
        // The digits would pass as a number, so this row shows that the scheme is checked as well.
        QTest::newRow("another scheme") << "mailto:1234567@example.com" << QString();
        QTest::newRow("no user part") << "sip:example.com" << QString();
        // The cut at the semicolon leaves 123, so the rest does not get into the number.
        QTest::newRow("a shell's characters") << "sip:123;$(reboot)@host" << "123";
        // Decoded, the user part reads ../../etc, which is not a number, so the result is empty
        // and not a cleaned-up remainder.
        QTest::newRow("a path's characters") << "sip:..%2F..%2Fetc@host" << QString();
    }
    void numbersFromPeerUris()
    {
        QFETCH(QString, uri);
        QFETCH(QString, number);
        QCOMPARE(BaresipFollower::NumberFromPeerUri(uri), number);
    }

    // It is the digits that count, not the characters: +1-2-3 is six characters long but has three
    // digits, while +44 (1632) 960 has nine.
    void onlyNumbersOfFiveDigitsAreLookedUp()
    {
        QVERIFY(!BaresipFollower::WorthLookingUp("1234"));
        QVERIFY(!BaresipFollower::WorthLookingUp("+1-2-3"));
        QVERIFY(BaresipFollower::WorthLookingUp("12345"));
        QVERIFY(BaresipFollower::WorthLookingUp("+44 (1632) 960"));
    }

    void netstrings_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<QByteArray>("left");
        QTest::newRow("two whole") << QByteArray("2:{},3:abc,") << true << QList<QByteArray>{"{}", "abc"} << QByteArray();
        // An unfinished frame is not an error. It stays in the buffer whole, length included,
        // until more bytes arrive.
        QTest::newRow("one and a half") << QByteArray("2:{},5:ab") << true << QList<QByteArray>{"{}"} << QByteArray("5:ab");
        // Digits without a colon may still grow into a length, so they are kept; the text hello in
        // the last row can't, and is refused at once.
        QTest::newRow("only the length so far") << QByteArray("12") << true << QList<QByteArray>{} << QByteArray("12");
        QTest::newRow("empty message") << QByteArray("0:,") << true << QList<QByteArray>{""} << QByteArray();
        QTest::newRow("no comma after the body") << QByteArray("2:{}x") << false << QList<QByteArray>{} << QByteArray();
        QTest::newRow("a length that is no number") << QByteArray("x2:{},") << false << QList<QByteArray>{} << QByteArray();
        QTest::newRow("a negative length") << QByteArray("-1:,") << false << QList<QByteArray>{} << QByteArray();
        // Refused on the length alone, before any of the body has come, so a peer can't make the
        // follower buffer that much.
        QTest::newRow("a length past the cap") << QByteArray("99999999:") << false << QList<QByteArray>{} << QByteArray();
        QTest::newRow("no colon, only text") << QByteArray("hello") << false << QList<QByteArray>{} << QByteArray();
    }
    void netstrings()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, readable);
        QFETCH(QList<QByteArray>, messages);
        QFETCH(QByteArray, left);
        QList<QByteArray> taken;
        // TakeNetstrings removes whole frames from the front of input and puts their bodies into
        // taken. False means that the stream can't be read any further.
        QCOMPARE(BaresipFollower::TakeNetstrings(input, taken), readable);
        // After a failure the contents of both are left open, so the last two columns of the
        // unreadable rows are not compared.
        if (readable) {
            QCOMPARE(taken, messages);
            QCOMPARE(input, left);
        }
    }

    // A call baresip answers at once raises no CALL_INCOMING: its CALL_ESTABLISHED
    // stands for it, with the caller's number; an outgoing call shows by its ringing.
    void anAnsweredCallThatNeverRangCountsAsIncoming()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        BaresipFollower follower(QStringLiteral("127.0.0.1"), server.serverPort());
        // The spies are attached before start(), so no signal can slip by before they listen.
        QSignalSpy established(&follower, &BaresipFollower::callEstablished);
        QSignalSpy outgoing(&follower, &BaresipFollower::outgoingCall);
        QSignalSpy closed(&follower, &BaresipFollower::callClosed);
        follower.start();
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *peer = server.nextPendingConnection();
        const auto send = [&](const QByteArray &event) { peer->write(QByteArray::number(event.size()) + ":" + event + ","); };
        send(R"({"event":true,"type":"CALL_ESTABLISHED","class":"call","direction":"incoming","peeruri":"sip:+4930123456@h","id":"a1"})");
        // The callee bob is no number, yet the outgoing call must still be reported.
        send(R"({"event":true,"type":"CALL_RINGING","class":"call","direction":"outgoing","peeruri":"sip:bob@h","id":"o1"})");
        // Sent last on purpose. Events on one connection arrive in order, so once the close has
        // been reported, the counts of the other two signals are final.
        send(R"({"event":true,"type":"CALL_CLOSED","class":"call","direction":"incoming","id":"a1"})");
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        QCOMPARE(established.size(), 1);
        QCOMPARE(established.first().at(0).toString(), QString("a1"));
        // The close event carries no peer URI, so the number is taken from the answer.
        QCOMPARE(established.first().at(2).toString(), QString("+4930123456"));
        QCOMPARE(established.first().at(3).toBool(), true); // it never rang
        QCOMPARE(outgoing.size(), 1);
    }

    // A peer that sends garbage is dropped (one line) and connected to again; a real
    // event on the new connection is read.
    void garbageResetsTheConnectionAndItComesBack()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Qel::SystemLog::Capture log;
        BaresipFollower follower(QStringLiteral("127.0.0.1"), server.serverPort());
        QSignalSpy incoming(&follower, &BaresipFollower::incomingCall);
        follower.start();
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *first = server.nextPendingConnection();
        // The frame itself is sound, as its text is 11 bytes long and a comma follows. What gets
        // the connection dropped is that the body is not JSON.
        first->write("11:not json at,");
        QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(log.count("unreadable") == 1);
        // The follower may have come back while the event loop ran, or may still be about to, so a
        // waiting connection is accepted as well as a new one.
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections() || server.waitForNewConnection(100), 5000);
        QTcpSocket *second = server.nextPendingConnection();
        QVERIFY(second);
        const QByteArray event = R"({"event":true,"type":"CALL_INCOMING","class":"call","direction":"incoming",)"
                                 R"("peeruri":"sip:+441632960001@127.0.0.1:5060","id":"c1"})";
        second->write(QByteArray::number(event.size()) + ":" + event + ",");
        QTRY_COMPARE_WITH_TIMEOUT(incoming.size(), 1, 5000);
        QCOMPARE(incoming.first().at(0).toString(), QString("c1"));
        QCOMPARE(incoming.first().at(1).toString(), QString("+441632960001"));
    }

    // A peer that takes the connection and drops it (or is not there at all) is tried
    // ever less often, with one log line for the state, not one per try.
    void failedTriesComeEverLessOften_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("logged");
        QTest::newRow("accepts and drops") << true << "closed the connection";
        QTest::newRow("refuses") << false << "is not there: connection refused";
    }
    void failedTriesComeEverLessOften()
    {
        QFETCH(bool, listening);
        QFETCH(QString, logged);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Read before the server may be closed below, as a closed server reports port 0. Listening
        // first and then closing yields a port that refuses connections.
        const quint16 port = server.serverPort();
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            // Takes all the waiting connections, since one signal may stand for several. The
            // sockets are deleted later because this runs inside the server's own signal.
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                ++connections;
                peer->close();
                peer->deleteLater();
            }
        });
        if (!listening)
            server.close();
        Qel::SystemLog::Capture log;
        BaresipFollower follower(QStringLiteral("127.0.0.1"), port, Quick);
        follower.start();
        QTest::qWait(1500);
        // 50, 100, 200, 400, 800 ms: six tries at most in 1.5 s, thirty at a fixed pause.
        if (listening) {
            // By that schedule the tries begin near 0, 50, 150, 350 and 750 ms, and the sixth
            // falls near 1550. The lower bound of three leaves room for a slow machine.
            QVERIFY2(connections >= 3 && connections <= 6, qPrintable(QString::number(connections)));
        }
        QCOMPARE(log.count(logged), 1);
        // Logged once although several connections succeed in that row, and not at all if none
        // does.
        QCOMPARE(log.count("following"), listening ? 1 : 0);
    }

    // Only a connection that stayed up and brought an event earns the short pause back.
    void aConnectionThatProvedItselfResetsThePause_data()
    {
        // Both rows keep the connection open equally long, so the event alone makes the
        // difference.
        QTest::addColumn<bool>("event");
        QTest::addColumn<bool>("quick");
        QTest::newRow("up long enough, with an event") << true << true;
        QTest::newRow("up long enough, silent") << false << false;
    }
    void aConnectionThatProvedItselfResetsThePause()
    {
        QFETCH(bool, event);
        QFETCH(bool, quick);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        BaresipFollower follower(QStringLiteral("127.0.0.1"), server.serverPort(), Quick);
        QSignalSpy incoming(&follower, &BaresipFollower::incomingCall);
        follower.start();
        // Three connections dropped at once: the pause has grown to 400 ms.
        for (int drop = 0; drop < 3; ++drop) {
            // The three drops use up the pauses of 50, 100 and 200 ms, each wait being over once
            // the next connection is here.
            QTcpSocket *peer = nextConnection(server);
            QVERIFY(peer);
            peer->close();
            peer->deleteLater();
        }
        QTcpSocket *kept = nextConnection(server);
        QVERIFY(kept);
        if (event) {
            // The test waits until the event has been read, or closing the socket could race with
            // it.
            kept->write(netstring(Ringing));
            QTRY_COMPARE_WITH_TIMEOUT(incoming.size(), 1, 5000);
        }
        // Outlasts the time a connection must stay up to count as stable, with 50 ms to spare.
        QTest::qWait(Quick.stableMs + 50);
        QElapsedTimer sinceDrop;
        kept->close();
        sinceDrop.start();
        QVERIFY(nextConnection(server));
        const qint64 pause = sinceDrop.elapsed();
        // A reset pause is about 50 ms and one that went on growing about 400. The limits of 300
        // and 350 keep the two apart and allow for the time taken to connect and to poll.
        if (quick)
            QVERIFY2(pause < 300, qPrintable(QString::number(pause)));
        else
            QVERIFY2(pause >= 350, qPrintable(QString::number(pause)));
    }

    // The calls remembered as having rung stay few however many a peer announces.
    void aFloodOfCallsIsForgottenOldestFirst()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        BaresipFollower follower(QStringLiteral("127.0.0.1"), server.serverPort(), Quick);
        QSignalSpy established(&follower, &BaresipFollower::callEstablished);
        follower.start();
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *peer = server.nextPendingConnection();
        QByteArray flood;
        // The loop includes MaxCalls, which makes one call more than are remembered: f0 is pushed
        // out and all the later ones stay.
        for (int call = 0; call <= BaresipFollower::MaxCalls; ++call)
            flood += netstring(QByteArray(Ringing).replace("\"c1\"", "\"f" + QByteArray::number(call) + "\""));
        // Builds the framed answer to a call. The id goes between two raw strings, the first
        // ending with its opening quote and the second starting with its closing one.
        const auto answered = [](const char *id) {
            return netstring(R"({"event":true,"type":"CALL_ESTABLISHED","class":"call","direction":"incoming",)"
                             R"("peeruri":"sip:+441632960001@h","id":")" + QByteArray(id) + R"("})");
        };
        const QByteArray last = "f" + QByteArray::number(BaresipFollower::MaxCalls);
        // The answers follow the flood on the same connection, so each call has been announced
        // before either answer is read, however the bytes are split up on the way.
        peer->write(flood + answered("f0") + answered(last.constData()));
        QTRY_COMPARE_WITH_TIMEOUT(established.size(), 2, 5000);
        // f0 was forgotten: its answer counts as a call that never rang; the last had rung.
        QCOMPARE(established.at(0).at(3).toBool(), true);
        QCOMPARE(established.at(1).at(3).toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TestBaresipFollower)
#include "test_BaresipFollower.moc"

// What the service reads off baresip's ctrl_tcp socket: netstring framing, the caller's
// number in a peer URI, and a connection that sends garbage.

#include "host/serve/BaresipFollower.h"
#include "platform/SystemLog.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using Qel::Host::BaresipFollower;

class TestBaresipFollower : public QObject
{
    Q_OBJECT

private slots:
    void numbersFromPeerUris_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("number");
        QTest::newRow("sip, international") << "sip:+441632960001@127.0.0.1:5060" << "+441632960001";
        QTest::newRow("sip with parameters") << "sip:0301234567;phone-context=example.com@pbx;transport=tcp" << "0301234567";
        QTest::newRow("sips in angle brackets") << "<sips:0049301234567@pbx.example.com>" << "0049301234567";
        QTest::newRow("tel") << "tel:+49-30-1234567;ext=12" << "+49-30-1234567";
        QTest::newRow("percent-encoded plus") << "sip:%2B441632960001@host" << "+441632960001";
        QTest::newRow("a name, not a number") << "sip:alice@example.com" << QString();
        QTest::newRow("anonymous") << "sip:anonymous@anonymous.invalid" << QString();
        QTest::newRow("another scheme") << "mailto:1234567@example.com" << QString();
        QTest::newRow("no user part") << "sip:example.com" << QString();
        QTest::newRow("a shell's characters") << "sip:123;$(reboot)@host" << "123";
        QTest::newRow("a path's characters") << "sip:..%2F..%2Fetc@host" << QString();
    }
    void numbersFromPeerUris()
    {
        QFETCH(QString, uri);
        QFETCH(QString, number);
        QCOMPARE(BaresipFollower::NumberFromPeerUri(uri), number);
    }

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
        QTest::newRow("one and a half") << QByteArray("2:{},5:ab") << true << QList<QByteArray>{"{}"} << QByteArray("5:ab");
        QTest::newRow("only the length so far") << QByteArray("12") << true << QList<QByteArray>{} << QByteArray("12");
        QTest::newRow("empty message") << QByteArray("0:,") << true << QList<QByteArray>{""} << QByteArray();
        QTest::newRow("no comma after the body") << QByteArray("2:{}x") << false << QList<QByteArray>{} << QByteArray();
        QTest::newRow("a length that is no number") << QByteArray("x2:{},") << false << QList<QByteArray>{} << QByteArray();
        QTest::newRow("a negative length") << QByteArray("-1:,") << false << QList<QByteArray>{} << QByteArray();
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
        QCOMPARE(BaresipFollower::TakeNetstrings(input, taken), readable);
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
        QSignalSpy established(&follower, &BaresipFollower::callEstablished);
        QSignalSpy outgoing(&follower, &BaresipFollower::outgoingCall);
        QSignalSpy closed(&follower, &BaresipFollower::callClosed);
        follower.start();
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *peer = server.nextPendingConnection();
        const auto send = [&](const QByteArray &event) { peer->write(QByteArray::number(event.size()) + ":" + event + ","); };
        send(R"({"event":true,"type":"CALL_ESTABLISHED","class":"call","direction":"incoming","peeruri":"sip:+4930123456@h","id":"a1"})");
        send(R"({"event":true,"type":"CALL_RINGING","class":"call","direction":"outgoing","peeruri":"sip:bob@h","id":"o1"})");
        send(R"({"event":true,"type":"CALL_CLOSED","class":"call","direction":"incoming","id":"a1"})");
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        QCOMPARE(established.size(), 1);
        QCOMPARE(established.first().at(0).toString(), QString("a1"));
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
        first->write("11:not json at,");
        QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(log.count("unreadable") == 1);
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
};

QTEST_GUILESS_MAIN(TestBaresipFollower)
#include "test_BaresipFollower.moc"

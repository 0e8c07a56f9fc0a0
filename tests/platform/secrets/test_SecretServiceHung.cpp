// A Secret Service that takes every call and never answers: the credential store gives
// up after its time-out instead of holding the caller. The test runs its own bus with
// a process-local owner of the Secret Service name that drops every method call.

// GIO before any Qt header: GLib uses "signals" as an identifier.
#include <gio/gio.h>

#include "platform/secrets/SecretServiceCredentialStore.h"
#include "platform/SystemLog.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

using namespace Qel;

namespace {

// Lets replies and signals through (our own RequestName needs its reply) and swallows
// every call made to us.
GDBusMessage *dropCalls(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer)
{
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

} // namespace

class TestSecretServiceHung : public QObject
{
    Q_OBJECT

private:
    QProcess m_bus;
    GDBusConnection *m_silent = nullptr;

private slots:
    void initTestCase()
    {
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(m_bus.waitForReadyRead(10000), "dbus-daemon did not start");
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before libsecret's first call, which picks the session bus up from here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        GError *error = nullptr;
        m_silent = g_dbus_connection_new_for_address_sync(
            address.constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        QVERIFY2(m_silent, error ? error->message : "no connection");
        g_dbus_connection_add_filter(m_silent, dropCalls, nullptr, nullptr);
        GVariant *reply = g_dbus_connection_call_sync(
            m_silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        QVERIFY2(reply, error ? error->message : "no reply");
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        QCOMPARE(result, 1u); // primary owner
    }

    void cleanupTestCase()
    {
        if (m_silent)
            g_object_unref(m_silent);
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void givesUpAfterItsTimeout()
    {
        SecretServiceCredentialStore store(std::chrono::milliseconds(1500));
        SystemLog::Capture log;
        QElapsedTimer clock;

        clock.start();
        const CredentialLookup read = store.read("g1", "QelIntegrationPassword");
        const qint64 readMs = clock.elapsed();
        QCOMPARE(read.status, CredentialLookup::Unavailable);
        QVERIFY2(readMs >= 1400 && readMs < 6000, qPrintable(QString::number(readMs)));

        clock.restart();
        QVERIFY(!store.write("g1", "QelIntegrationPassword", "never-stored-77"));
        const qint64 writeMs = clock.elapsed();
        QVERIFY2(writeMs < 6000, qPrintable(QString::number(writeMs)));

        QCOMPARE(log.count("credential store was unavailable"), 2);
        QCOMPARE(log.count("never-stored-77"), 0);
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceHung)
#include "test_SecretServiceHung.moc"

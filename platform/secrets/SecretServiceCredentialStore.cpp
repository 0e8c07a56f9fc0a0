// libsecret before any Qt header: GLib uses "signals" as an identifier.
#include <libsecret/secret.h>

#include "platform/secrets/SecretServiceCredentialStore.h"

#include "platform/SystemLog.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Qel {

namespace {

// Built once, on first use, and kept for the life of the process, so the returned pointer stays
// valid. The value starts zeroed and the attribute list ends at the entry with a null name. With
// SECRET_SCHEMA_NONE the schema's name takes part in matching, so items of another schema with the
// same attributes are not found.
const SecretSchema *schema()
{
    static const SecretSchema s = [] {
        SecretSchema value{};
        value.name = "com.Qel.IntegrationSecret";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"guid", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &s;
}

// Cancels a blocking libsecret call when it runs past its time, so a missing, hung or
// prompting Secret Service never holds the caller for long.
class Deadline
{
public:
    // The watching thread sleeps until the destructor sets m_finished or the timeout passes, and
    // cancels only in the second case. The predicate keeps a spurious wake-up from ending the wait
    // early.
    explicit Deadline(std::chrono::milliseconds timeout)
        : m_cancellable(g_cancellable_new())
        , m_watch([this, timeout] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, timeout, [this] { return m_finished; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }
    // The flag is set under the mutex so that the wake-up cannot be lost between the thread's test
    // and its sleep. A call that finishes early therefore does not wait out the timeout. The
    // cancellable is released after the join, when the thread can no longer touch it.
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_watch.join();
        g_object_unref(m_cancellable);
    }
    GCancellable *cancellable() const { return m_cancellable; }

private:
    GCancellable *m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // all the others as soon as it starts.
    std::thread m_watch;
};

// The one place that turns a libsecret error into our log line.
void logUnavailable(const char *operation, GError *error)
{
    // Takes ownership of the error and frees it below, so callers must not use it afterwards. It
    // may be null, as when write() is refused without an error.
    const QString reason = error ? QString::fromUtf8(error->message) : QStringLiteral("no answer");
    SystemLog::Write(QStringLiteral("QelIntegration: the credential store was unavailable to %@ a secret: %@"),
                     {QString::fromLatin1(operation), reason});
    if (error)
        g_error_free(error);
}

} // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

CredentialLookup SecretServiceCredentialStore::read(const QString &guid, const QString &key)
{
    // These byte arrays must outlive the libsecret call, which is given pointers into them.
    const QByteArray g = guid.toUtf8();
    const QByteArray k = key.toUtf8();
    GError *error = nullptr;
    gchar *secret = nullptr;
    {
        // The block ends the deadline as soon as the call returns, so its thread is joined before
        // the result is looked at.
        Deadline deadline(m_timeout);
        // The attributes are name and value pairs ended by a null pointer; the names and types
        // must match those in schema().
        secret = secret_password_lookup_sync(schema(), deadline.cancellable(), &error, "guid", g.constData(),
                                             "key", k.constData(), nullptr);
    }
    // The error is tested first because a null secret alone means there is no such item, while a
    // null secret with an error means the store could not be asked.
    if (error) {
        logUnavailable("read", error);
        return {CredentialLookup::Unavailable, {}};
    }
    if (!secret)
        return {CredentialLookup::Absent, {}};
    // The text is copied into a QString before libsecret's own buffer is wiped and freed.
    CredentialLookup found{CredentialLookup::Found, QString::fromUtf8(secret)};
    secret_password_free(secret);
    return found;
}

bool SecretServiceCredentialStore::write(const QString &guid, const QString &key, const QString &value)
{
    const QByteArray g = guid.toUtf8();
    const QByteArray k = key.toUtf8();
    const QByteArray label = QStringLiteral("QelIntegration %1 of instance %2").arg(key, guid).toUtf8();
    QByteArray v = value.toUtf8();
    GError *error = nullptr;
    gboolean stored = FALSE;
    {
        Deadline deadline(m_timeout);
        // An item that already has the same guid and key is updated, so writing again replaces the
        // value.
        stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(),
                                            deadline.cancellable(), &error, "guid", g.constData(), "key",
                                            k.constData(), nullptr);
    }
    v.fill('\0'); // do not leave the secret in freed memory
    if (!stored || error) {
        logUnavailable("store", error);
        return false;
    }
    return true;
}

bool SecretServiceCredentialStore::remove(const QString &guid, const QString &key)
{
    const QByteArray g = guid.toUtf8();
    const QByteArray k = key.toUtf8();
    GError *error = nullptr;
    {
        Deadline deadline(m_timeout);
        // FALSE without an error means there was nothing to remove.
        secret_password_clear_sync(schema(), deadline.cancellable(), &error, "guid", g.constData(), "key",
                                   k.constData(), nullptr);
    }
    // Only an error counts as failure; removing a secret that does not exist returns true.
    if (error) {
        logUnavailable("remove", error);
        return false;
    }
    return true;
}

} // namespace Qel

/*
 * Wraps the ODBC driver manager's C calls: the constructor allocates an environment, connect()
 * opens one connection under it, and firstColumn() runs a statement on that connection through a
 * handle of its own. Handles sit in owners that free them, while m_connected tells whether there
 * is a session to disconnect first. connect() and firstColumn() clear m_lastError on entry and
 * fill it when they fail; the other calls leave it alone. ODBC keeps diagnostics on the handle, so
 * they are read before that handle is freed.
 */
#include "platform/odbc/OdbcConnection.h"

#include <sql.h>
#include <sqlext.h>

#include <vector>

namespace Qel {

namespace {

// The deleter carries the handle's kind because SQLFreeHandle needs it beside the pointer; one
// owner type can thus hold environments, connections and statements.
struct HandleFree
{
    SQLSMALLINT type;
    void operator()(void *handle) const
    {
        if (handle)
            SQLFreeHandle(type, handle);
    }
};
using Handle = std::unique_ptr<void, HandleFree>;

QString fromSql(const SQLCHAR *text, qsizetype length = -1)
{
    const char *chars = reinterpret_cast<const char *>(text);
    return length < 0 ? QString::fromUtf8(chars) : QString::fromUtf8(chars, length);
}

// The one place that turns ODBC diagnostics into our description.
QString describe(SQLSMALLINT type, void *handle)
{
    // Reads diagnostic records 1 to 5, stops at the first that is missing, and joins them as
    // "state: message" with semicolons. A message too long for its buffer arrives cut but still
    // counts as a success, so its beginning is kept.
    QStringList parts;
    for (SQLSMALLINT record = 1; record <= 5; ++record) {
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length)))
            break;
        parts.append(QStringLiteral("%1: %2").arg(fromSql(state), fromSql(message)));
    }
    return parts.isEmpty() ? QStringLiteral("ODBC call failed") : parts.join(QStringLiteral("; "));
}

} // namespace

// Members are destroyed in reverse order, so the connection is freed before the environment it was
// allocated from, as ODBC requires.
struct OdbcConnection::Handles
{
    Handle environment{nullptr, HandleFree{SQL_HANDLE_ENV}};
    Handle connection{nullptr, HandleFree{SQL_HANDLE_DBC}};
};

OdbcConnection::OdbcConnection()
    : m_handles(std::make_unique<Handles>())
{
    SQLHENV environment = SQL_NULL_HENV;
    // A failed allocation is not reported here: it leaves the environment null, which
    // DataSources() and connect() test.
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        m_handles->environment.reset(environment);
        // The ODBC version must be declared before a connection is allocated from this
        // environment. The number travels in the pointer argument itself, not behind it.
        SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
}

// The session has to be disconnected before the handle owners run, since ODBC refuses to free a
// handle that is still connected.
OdbcConnection::~OdbcConnection()
{
    close();
}

QList<OdbcConnection::DataSource> OdbcConnection::DataSources()
{
    QList<DataSource> sources;
    if (!m_handles->environment)
        return sources;
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1] = {};
    SQLCHAR driver[256] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT driverLength = 0;
    // The first call starts the driver manager's list from the top; each later one must ask for
    // the next entry, or the loop would read the first source again and again.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(m_handles->environment.get(), direction, name, sizeof name, &nameLength, driver,
                                        sizeof driver, &driverLength))) {
        sources.append({fromSql(name), fromSql(driver)});
        direction = SQL_FETCH_NEXT;
    }
    return sources;
}

bool OdbcConnection::connect()
{
    close();
    m_lastError.clear();
    if (!m_handles->environment) {
        m_lastError = QStringLiteral("the ODBC driver manager could not be set up");
        return false;
    }
    SQLHDBC connection = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_handles->environment.get(), &connection))) {
        m_lastError = describe(SQL_HANDLE_ENV, m_handles->environment.get());
        return false;
    }
    // Owns the new handle from here on, so a failed attempt frees it on return and
    // m_handles->connection stays null.
    Handle owned(connection, HandleFree{SQL_HANDLE_DBC});
    // The login time-out only takes effect when set before SQLConnect.
    SQLSetConnectAttr(connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(LoginTimeoutSeconds)), 0);
    SQLSetConnectAttr(connection, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(LoginTimeoutSeconds)),
                      0);
    QByteArray dsn = m_dsn.toUtf8();
    QByteArray user = m_userName.toUtf8();
    QByteArray password = m_password.toUtf8();
    const SQLRETURN result =
        SQLConnect(connection, reinterpret_cast<SQLCHAR *>(dsn.data()), SQLSMALLINT(dsn.size()),
                   reinterpret_cast<SQLCHAR *>(user.data()), SQLSMALLINT(user.size()),
                   reinterpret_cast<SQLCHAR *>(password.data()), SQLSMALLINT(password.size()));
    if (!SQL_SUCCEEDED(result)) {
        m_lastError = describe(SQL_HANDLE_DBC, connection);
        return false;
    }
    // Ownership moves to the object only after the login succeeded, so m_connected and a stored
    // connection handle are set together.
    m_handles->connection = std::move(owned);
    m_connected = true;
    return true;
}

bool OdbcConnection::close()
{
    if (!m_handles->connection)
        return true;
    // Disconnect comes first, then the flag, then the handle; a second close() finds no handle and
    // returns true at once.
    if (m_connected)
        SQLDisconnect(m_handles->connection.get());
    m_connected = false;
    m_handles->connection.reset();
    return true;
}

QString OdbcConnection::driverName()
{
    if (!m_connected)
        return {};
    // The name registered for the data source is preferred; the driver's own report below is the
    // fallback when no listed source has exactly this DSN.
    for (const DataSource &source : DataSources()) {
        if (source.name == m_dsn)
            return source.driver;
    }
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(m_handles->connection.get(), SQL_DRIVER_NAME, name, sizeof name, &length)))
        return fromSql(name);
    return {};
}

std::optional<QStringList> OdbcConnection::firstColumn(const QString &statement)
{
    m_lastError.clear();
    if (!m_connected) {
        m_lastError = QStringLiteral("not connected");
        return std::nullopt;
    }
    SQLHSTMT raw = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_handles->connection.get(), &raw))) {
        m_lastError = describe(SQL_HANDLE_DBC, m_handles->connection.get());
        return std::nullopt;
    }
    // Frees the statement on every return below, after describe() has read its diagnostics.
    const Handle owned(raw, HandleFree{SQL_HANDLE_STMT});
    QByteArray text = statement.toUtf8();
    if (!SQL_SUCCEEDED(SQLExecDirect(raw, reinterpret_cast<SQLCHAR *>(text.data()), SQLINTEGER(text.size())))) {
        m_lastError = describe(SQL_HANDLE_STMT, raw);
        return std::nullopt;
    }
    QStringList values;
    for (SQLRETURN fetched = SQLFetch(raw); SQL_SUCCEEDED(fetched); fetched = SQLFetch(raw)) {
        // Read in pieces: a value may be longer than any buffer we would guess.
        QByteArray value;
        std::vector<SQLCHAR> buffer(1024);
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN got = SQLGetData(raw, 1, SQL_C_CHAR, buffer.data(), SQLLEN(buffer.size()), &indicator);
            if (got == SQL_NO_DATA || !SQL_SUCCEEDED(got) || indicator == SQL_NULL_DATA)
                break;
            // The driver ends each piece with a NUL, so a 1024-byte buffer carries 1023 bytes of
            // text.
            const qsizetype room = qsizetype(buffer.size()) - 1;
            // The indicator gives the bytes left before this call, or SQL_NO_TOTAL when the driver
            // cannot tell; in both "more than fits" cases the buffer is full. A 2500-byte value
            // comes as 1023, 1023 and 454 bytes, with indicators 2500, 1477 and 454.
            const qsizetype length = (indicator == SQL_NO_TOTAL || indicator > room) ? room : qsizetype(indicator);
            value.append(reinterpret_cast<const char *>(buffer.data()), length);
            // Plain success marks the last piece; success with information means the text was cut,
            // so the next SQLGetData continues where this one stopped.
            if (got == SQL_SUCCESS)
                break;
        }
        // Decoded only once all pieces are joined, because a piece may end in the middle of a
        // multi-byte UTF-8 character.
        values.append(QString::fromUtf8(value));
    }
    SQLCloseCursor(raw);
    return values;
}

} // namespace Qel

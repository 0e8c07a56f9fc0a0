#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Qel {

// One connection to an ODBC data source through the system's driver manager
// (unixODBC), with the environment and connection handles it owns; every handle is
// released on every path. The data sources, drivers and their options come from the
// driver manager's own configuration (odbc.ini, odbcinst.ini). A connection attempt
// gives up after LoginTimeoutSeconds. One thread at a time.
class OdbcConnection
{
public:
    static constexpr int LoginTimeoutSeconds = 10;

    struct DataSource
    {
        QString name;
        // The name the source's driver is registered under.
        QString driver;
    };

    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection &) = delete;
    OdbcConnection &operator=(const OdbcConnection &) = delete;

    // The system's and the user's data sources, in the driver manager's order.
    QList<DataSource> DataSources();

    void setUserName(const QString &userName) { m_userName = userName; }
    void setPassword(const QString &password) { m_password = password; }
    void setDSN(const QString &dsn) { m_dsn = dsn; }

    // Opens the connection to the data source with the user name and password set
    // (closing one already open first); false when it did not open.
    bool connect();
    // Closes the connection; true when none is left open.
    bool close();
    bool isConnected() const { return m_connected; }
    // The name the open connection's driver is registered under (the data source's
    // driver), else the driver's own report of its name; empty when not connected.
    QString driverName();
    // Runs `statement` and reads the first column of every row as text, in order
    // (a NULL as an empty text); nothing when it cannot run.
    std::optional<QStringList> firstColumn(const QString &statement);
    // Why the last call failed, from the driver's diagnostics; empty after success.
    QString lastError() const { return m_lastError; }

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
    QString m_userName;
    QString m_password;
    QString m_dsn;
    bool m_connected = false;
    QString m_lastError;
};

} // namespace Qel

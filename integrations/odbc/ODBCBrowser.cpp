/*
 * Answers the settings view's questions about data sources through the connection held by
 * ODBCIntegration.
 */
#include "integrations/odbc/ODBCBrowser.h"

#include "integrations/odbc/ODBCIntegration.h"
#include "platform/odbc/OdbcConnection.h"

namespace Qel {

QStringList ODBCBrowser::DataSourceNames()
{
    QStringList names;
    // This makes a new connection the shared one, so odbcConn() no longer returns an earlier one.
    for (const OdbcConnection::DataSource &source : ODBCIntegration::NewOdbcConn()->DataSources())
        names.append(source.name);
    return names;
}

std::optional<QStringList> ODBCBrowser::Databases(const QString &dsn, const QString &userName, const QString &password)
{
    std::shared_ptr<OdbcConnection> connection = ODBCIntegration::odbcConn();
    if (!connection)
        connection = ODBCIntegration::NewOdbcConn();
    connection->setUserName(userName);
    connection->setPassword(password);
    connection->setDSN(dsn);
    if (!connection->connect())
        return std::nullopt;
    // A null statement means that no driver name matched; the connection is open by then and stays
    // so.
    const QString statement = ListingStatement(connection->driverName());
    if (statement.isNull())
        return QStringList();
    // A listing without a result becomes an empty list, which leaves nullopt to mean a failed
    // connection.
    return connection->firstColumn(statement).value_or(QStringList());
}

QString ODBCBrowser::ListingStatement(const QString &driverName)
{
    QString statement;
    if (driverName == QLatin1String("MSSQL"))
        statement = QStringLiteral("EXEC sp_databases;");
    if (driverName == QLatin1String("MySQL"))
        statement = QStringLiteral("show databases;");
    // A case-sensitive substring test, so "FileMaker ODBC" matches too.
    if (driverName.contains(QLatin1String("FileMaker")))
        statement = QStringLiteral("show tables;");
    return statement;
}

} // namespace Qel

#pragma once

#include "integrations/odbc/ODBCBrowsing.h"

namespace Qel {

// The ODBC module's browsing, over the type's shared connection.
class ODBCBrowser : public ODBCBrowsing
{
public:
    QStringList DataSourceNames() override;
    std::optional<QStringList> Databases(const QString &dsn, const QString &userName, const QString &password) override;

    // The statement listing a driver's databases: "EXEC sp_databases;" for a driver
    // named "MSSQL", "show databases;" for "MySQL", "show tables;" for one whose name
    // contains "FileMaker"; null for any other.
    static QString ListingStatement(const QString &driverName);
};

} // namespace Qel

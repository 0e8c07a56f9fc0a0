#pragma once

#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <optional>

namespace Qel {

// What the ODBC module offers its settings view, reached through the module loader so
// that the view links neither the module nor unixODBC: the system's data sources, and
// a trial connection that lists what a source holds. Blocks for the connection and
// the query.
class ODBCBrowsing
{
public:
    virtual ~ODBCBrowsing() = default;
    // The names of the data sources the driver manager knows, in its order.
    virtual QStringList DataSourceNames() = 0;
    // Connects to `dsn` as `userName` and lists its databases (or tables) with the
    // statement its driver takes (ListingStatement); nothing when the connection does
    // not open, an empty list for a driver without such a statement. The connection
    // stays open as the type's shared one.
    virtual std::optional<QStringList> Databases(const QString &dsn, const QString &userName,
                                                 const QString &password) = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::ODBCBrowsing, "org.qelintegration.ODBCBrowsing/1")

#pragma once

#include "core/views/QelIntegrationViewController.h"

namespace Qel {

// The settings view of one ODBC instance: name, the data source picked from the
// system's list (or typed), user name, password, table and advanced text, with the
// enable toggle. Picking a data source connects to it with the typed user name and
// password and lists its databases (or tables), to show that the connection works;
// the listing is not stored. A save replaces the stored dictionary. Main thread only;
// listing blocks it for the connection and the query.
class ODBCView : public QelIntegrationViewController
{
    Q_OBJECT

public:
    ODBCView(const QString &uuid, bool initialLoad);

    // Fills DatabasesBox from the data source in DSNBox (see the class comment): "EXEC
    // sp_databases;" for a driver named "MSSQL", "show databases;" for "MySQL", "show
    // tables;" for one whose name contains "FileMaker"; for any other driver, or a
    // connection that does not open, the list stays empty.
    void DSNSelected(QObject *sender = nullptr);

    // The statement listing a driver's databases; null for a driver without one.
    static QString ListingStatement(const QString &driverName);

protected:
    SaveStyle Style() const override { return SaveStyle::Replace; }
    QList<Caption> Captions() const override;
    QStringList SwitchedControls() const override;
    void LayoutLoaded() override;
};

} // namespace Qel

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
    ODBCView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad);

    // Fills DatabasesBox from the data source in DSNBox (see the class comment), with
    // the ODBC module's browsing; for a driver without a listing statement, or a
    // connection that does not open, the list stays empty.
    void DSNSelected(QObject *sender = nullptr);

protected:
    SaveStyle Style() const override { return SaveStyle::Replace; }
    QList<Caption> Captions() const override;
    QStringList SwitchedControls() const override;
    void LayoutLoaded() override;
};

} // namespace Qel

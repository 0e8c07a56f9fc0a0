#include "integrations/odbc/ODBCView.h"

#include "core/SettingsKeys.h"
#include "integrations/odbc/ODBCIntegration.h"
#include "platform/odbc/OdbcConnection.h"

#include <QComboBox>
#include <QLineEdit>

namespace Qel {

ODBCView::ODBCView(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(ODBCIntegration::Record(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Caption> ODBCView::Captions() const
{
    return {{QStringLiteral("DSNLbl"), QStringLiteral("Data source")},
            {QStringLiteral("DatabasesLbl"), QStringLiteral("Databases")},
            {QStringLiteral("UsernameLbl"), QStringLiteral("Username")},
            {QStringLiteral("PasswordLbl"), QStringLiteral("Password")},
            {QStringLiteral("TableLbl"), QStringLiteral("Table")},
            {QStringLiteral("AdvancedLbl"), QStringLiteral("Advanced")}};
}

QStringList ODBCView::SwitchedControls() const
{
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox")};
}

void ODBCView::LayoutLoaded()
{
    const std::shared_ptr<OdbcConnection> connection = ODBCIntegration::NewOdbcConn();
    if (auto *dsn = control<QComboBox>(QStringLiteral("DSNBox"))) {
        for (const OdbcConnection::DataSource &source : connection->DataSources())
            dsn->addItem(source.name);
        // Nothing is picked until the user picks, or a stored name is put in.
        dsn->setCurrentIndex(-1);
        connect(dsn, &QComboBox::textActivated, this, [this] { DSNSelected(); });
    }
}

QString ODBCView::ListingStatement(const QString &driverName)
{
    QString statement;
    if (driverName == QLatin1String("MSSQL"))
        statement = QStringLiteral("EXEC sp_databases;");
    if (driverName == QLatin1String("MySQL"))
        statement = QStringLiteral("show databases;");
    if (driverName.contains(QLatin1String("FileMaker")))
        statement = QStringLiteral("show tables;");
    return statement;
}

void ODBCView::DSNSelected(QObject *)
{
    auto *databases = control<QComboBox>(QStringLiteral("DatabasesBox"));
    if (databases)
        databases->clear();
    std::shared_ptr<OdbcConnection> connection = ODBCIntegration::odbcConn();
    if (!connection)
        connection = ODBCIntegration::NewOdbcConn();
    const auto text = [this](const char *name) {
        if (auto *edit = control<QLineEdit>(QLatin1String(name)))
            return edit->text();
        if (auto *combo = control<QComboBox>(QLatin1String(name)))
            return combo->currentText();
        return QString();
    };
    connection->setUserName(text("UsernameBox"));
    connection->setPassword(text("PasswordBox"));
    connection->setDSN(text("DSNBox"));
    if (!connection->connect())
        return;
    const QString statement = ListingStatement(connection->driverName());
    if (statement.isNull() || !databases)
        return; // the connection stays open
    for (const QString &name : connection->firstColumn(statement).value_or(QStringList()))
        databases->addItem(name);
}

} // namespace Qel

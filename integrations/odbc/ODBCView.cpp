/*
 * Fills the ODBC settings view with what the browsing service reports. Loading the layout puts the
 * data source names into DSNBox; a pick by the user then runs DSNSelected(), which tries the
 * connection and lists the databases.
 */
#include "integrations/odbc/ODBCView.h"

#include "core/SettingsKeys.h"
#include "integrations/odbc/ODBCBrowsing.h"

#include <QComboBox>
#include <QLineEdit>

namespace Qel {

ODBCView::ODBCView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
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
    if (auto *dsn = control<QComboBox>(QStringLiteral("DSNBox"))) {
        // Without the browsing service the box merely starts without entries.
        if (ODBCBrowsing *browsing = typeService<ODBCBrowsing>())
            dsn->addItems(browsing->DataSourceNames());
        // Nothing is picked until the user picks, or a stored name is put in.
        dsn->setCurrentIndex(-1);
        // textActivated fires for a choice by the user, not for one set from code, so putting in a
        // stored name opens no connection.
        connect(dsn, &QComboBox::textActivated, this, [this] { DSNSelected(); });
    }
}

void ODBCView::DSNSelected(QObject *)
{
    auto *databases = control<QComboBox>(QStringLiteral("DatabasesBox"));
    // Cleared before anything can fail, so the names of the former source do not remain beside the
    // new one.
    if (databases)
        databases->clear();
    ODBCBrowsing *browsing = typeService<ODBCBrowsing>();
    if (!browsing)
        return;
    // Reads a control by name whether it is a line edit or a combo box; one that is neither, or is
    // missing, gives an empty text.
    const auto text = [this](const char *name) {
        if (auto *edit = control<QLineEdit>(QLatin1String(name)))
            return edit->text();
        if (auto *combo = control<QComboBox>(QLatin1String(name)))
            return combo->currentText();
        return QString();
    };
    // Uses what the boxes hold now, saved or not.
    const std::optional<QStringList> names = browsing->Databases(text("DSNBox"), text("UsernameBox"), text("PasswordBox"));
    if (names && databases)
        databases->addItems(*names);
}

} // namespace Qel

#include "integrations/sugarcrm/SugarCRMView.h"

#include "core/SettingsKeys.h"

namespace Qel {

SugarCRMView::SugarCRMView(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(QStringLiteral("SugarCRMView"), LibraryBundle(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Field> SugarCRMView::Fields() const
{
    return {{QStringLiteral("UsernameBox"), Keys::QelIntegrationUsername},
            {QStringLiteral("PasswordBox"), Keys::QelIntegrationPassword},
            {QStringLiteral("URLBox"), Keys::QelIntegrationURL}};
}

QList<QelIntegrationViewController::Caption> SugarCRMView::Captions() const
{
    // "URL" reads the same in every language.
    return {{QStringLiteral("UsernameLbl"), QStringLiteral("Username")},
            {QStringLiteral("PasswordLbl"), QStringLiteral("Password")},
            {QStringLiteral("URLLbl"), QStringLiteral("URL"), false}};
}

QStringList SugarCRMView::SwitchedControls() const
{
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox"), QStringLiteral("URLBox")};
}

} // namespace Qel

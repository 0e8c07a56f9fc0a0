#include "integrations/salesforce/SalesForceView.h"

#include "core/SettingsKeys.h"

namespace Qel {

SalesForceView::SalesForceView(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(QStringLiteral("SalesForceView"), LibraryBundle(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Field> SalesForceView::Fields() const
{
    return {{QStringLiteral("UsernameBox"), Keys::QelIntegrationUsername},
            {QStringLiteral("PasswordBox"), Keys::QelIntegrationPassword},
            {QStringLiteral("SecurityTokenBox"), Keys::QelIntegrationSecurityToken}};
}

QList<QelIntegrationViewController::Caption> SalesForceView::Captions() const
{
    return {{QStringLiteral("UsernameLbl"), QStringLiteral("Username")},
            {QStringLiteral("PasswordLbl"), QStringLiteral("Password")},
            {QStringLiteral("SecurityTokenLbl"), QStringLiteral("Security Token")}};
}

QStringList SalesForceView::SwitchedControls() const
{
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox"), QStringLiteral("SecurityTokenBox")};
}

} // namespace Qel

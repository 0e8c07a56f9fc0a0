/*
 * Gives the settings view of a Salesforce instance its label captions and the names of its
 * switched controls, and leaves the rest to the base class.
 */
#include "integrations/salesforce/SalesForceView.h"

#include "core/SettingsKeys.h"

namespace Qel {

SalesForceView::SalesForceView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Caption> SalesForceView::Captions() const
{
    return {{QStringLiteral("UsernameLbl"), QStringLiteral("Username")},
            {QStringLiteral("PasswordLbl"), QStringLiteral("Password")},
            {QStringLiteral("SecurityTokenLbl"), QStringLiteral("Security Token")}};
}

QStringList SalesForceView::SwitchedControls() const
{
    // SalesForceIntegration::Record() ties the stored settings to these same names; rename a
    // control in both places.
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox"), QStringLiteral("SecurityTokenBox")};
}

} // namespace Qel

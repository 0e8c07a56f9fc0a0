/*
 * Supplies the SugarCRM settings form with its captions and the names of its input boxes; the base
 * controller does the rest.
 */
#include "integrations/sugarcrm/SugarCRMView.h"

#include "core/SettingsKeys.h"

namespace Qel {

SugarCRMView::SugarCRMView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
{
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
    // These names must match the boxes that SugarCRMIntegration::Record ties to the settings keys.
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox"), QStringLiteral("URLBox")};
}

} // namespace Qel

#include "integrations/sugarcrm/SugarCRMView.h"

#include "integrations/sugarcrm/SugarCRMIntegration.h"

#include "core/SettingsKeys.h"

namespace Qel {

SugarCRMView::SugarCRMView(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(SugarCRMIntegration::Record(), uuid, initialLoad)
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
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox"), QStringLiteral("URLBox")};
}

} // namespace Qel

#include "integrations/sysaid/SysAidView.h"

#include "integrations/sysaid/SysAidIntegration.h"

#include "core/SettingsKeys.h"

namespace Qel {

SysAidView::SysAidView(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(SysAidIntegration::Record(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Caption> SysAidView::Captions() const
{
    return {{QStringLiteral("UsernameLbl"), QStringLiteral("Username")},
            {QStringLiteral("PasswordLbl"), QStringLiteral("Password")},
            {QStringLiteral("AccountIdLbl"), QStringLiteral("Account Id")},
            {QStringLiteral("AccountURLLbl"), QStringLiteral("Account Url")}};
}

QStringList SysAidView::SwitchedControls() const
{
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox"), QStringLiteral("AccountIdBox"),
            QStringLiteral("AccountURLBox")};
}

} // namespace Qel

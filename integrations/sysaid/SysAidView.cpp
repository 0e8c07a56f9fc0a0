/*
 * Gives the base settings view the captions of its four labels and the names of the four input
 * boxes it switches; this class adds no state of its own.
 */
#include "integrations/sysaid/SysAidView.h"

#include "core/SettingsKeys.h"

namespace Qel {

SysAidView::SysAidView(IntegrationTypeRecord type, const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(std::move(type), uuid, initialLoad)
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
    // One box for each label in Captions(), so a new setting needs an entry in both lists.
    return {QStringLiteral("UsernameBox"), QStringLiteral("PasswordBox"), QStringLiteral("AccountIdBox"),
            QStringLiteral("AccountURLBox")};
}

} // namespace Qel

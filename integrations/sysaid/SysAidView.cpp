#include "integrations/sysaid/SysAidView.h"

#include "core/SettingsKeys.h"

namespace Qel {

SysAidView::SysAidView(const QString &uuid, bool initialLoad)
    : QelIntegrationViewController(QStringLiteral("SysAidView"), LibraryBundle(), uuid, initialLoad)
{
}

QList<QelIntegrationViewController::Field> SysAidView::Fields() const
{
    return {{QStringLiteral("UsernameBox"), Keys::QelIntegrationUsername},
            {QStringLiteral("PasswordBox"), Keys::QelIntegrationPassword},
            {QStringLiteral("AccountIdBox"), Keys::QelIntegrationAccountId},
            {QStringLiteral("AccountURLBox"), Keys::QelIntegrationAccountURL}};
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

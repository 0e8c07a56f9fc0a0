#include "platform/FailureReport.h"

#include "platform/Services.h"

#include <QUrl>

namespace Qel {

namespace {

thread_local FailureReport::Scope *t_scope = nullptr;

} // namespace

FailureReport::Scope::Scope(QString instance, QString request, Receiver receiver)
    : m_instance(std::move(instance))
    , m_request(std::move(request))
    , m_receiver(std::move(receiver))
    , m_outer(t_scope)
{
    t_scope = this;
}

FailureReport::Scope::~Scope()
{
    t_scope = m_outer;
    if (m_reason.isNull())
        return;
    if (m_receiver)
        m_receiver(m_instance, m_request, m_reason);
    else if (const auto services = Services::current())
        services->reportFailure(m_instance, m_request, m_reason);
}

void FailureReport::Note(const QString &reason)
{
    if (t_scope && t_scope->m_reason.isNull() && !reason.isEmpty())
        t_scope->m_reason = reason;
}

QString FailureReport::Noted()
{
    return t_scope ? t_scope->m_reason : QString();
}

QString FailureReport::Address(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("(an address that cannot be read)");
    // Without a host nothing tells a user or a password from the rest ("ann:pw@host/x"
    // reads as the scheme "ann"): such an address is not repeated at all.
    if (url.host().isEmpty())
        return QStringLiteral("(an address without a host)");
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace Qel

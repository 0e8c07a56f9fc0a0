#include "platform/FailureReport.h"

#include "platform/Services.h"

#include <QUrl>

namespace Qel {

namespace {

thread_local FailureReport::Scope *t_scope = nullptr;

} // namespace

FailureReport::Scope::Scope(QString instance, QString request)
    : m_instance(std::move(instance))
    , m_request(std::move(request))
    , m_outer(t_scope)
{
    t_scope = this;
}

FailureReport::Scope::~Scope()
{
    t_scope = m_outer;
    if (m_reason.isNull())
        return;
    if (const auto services = Services::current())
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
    const QUrl::FormattingOptions bare = QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment;
    if (url.isValid())
        return url.toString(bare);
    // An address that does not parse: what can be read of it, so that a password in
    // the user part is never repeated whole.
    const QUrl tolerant(url.toString(), QUrl::TolerantMode);
    const QString text = tolerant.isValid() ? tolerant.toString(bare) : QString();
    return text.isEmpty() ? QStringLiteral("(an address that cannot be read)") : text;
}

} // namespace Qel

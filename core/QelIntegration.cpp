/*
 * Supplies the behaviour an integration type starts from: contact look-ups that answer nothing,
 * availability calls that do nothing, and settings access through one IntegrationSettings object.
 * It also holds the common course of a search for a delegate: the synchronous look-up runs inside
 * a failure scope, and its result is delivered once that scope has closed. A search that is not
 * started takes a parallel path, which reports the reason and then delivers an empty answer.
 */
#include "core/QelIntegration.h"

#include "platform/FailureReport.h"

#include "core/IntegrationSettings.h"
#include "core/NonImplementationException.h"
#include "core/views/QelIntegrationViewController.h"
#include "core/SettingsViewModule.h"
#include "core/SettingsKeys.h"
#include "core/SourceFailureDelegate.h"
#include "core/Values.h"
#include "platform/ModuleLoader.h"
#include "platform/SystemLog.h"
#include "platform/PreferencesStore.h"
#include "platform/Services.h"

#include <QFile>

namespace Qel {

// Services must be current before an integration is made, as the pointer is dereferenced at once.
QelIntegration::QelIntegration()
{
    m_services = Services::current();
    Defaults = m_services->preferences;
    Settings = std::make_shared<IntegrationSettings>(*m_services);
}

bool QelIntegration::OpenURL(const QUrl &url) const
{
    // openUrl may be unset; testing it first gives false instead of a call to an empty
    // std::function.
    return m_services->openUrl && m_services->openUrl(url);
}

QelIntegration::~QelIntegration() = default;

// The base record is made of the struct's initialisers alone. Being a function static, it stays
// valid for callers that keep the reference.
const IntegrationTypeRecord &QelIntegration::Record()
{
    static const IntegrationTypeRecord base;
    return base;
}

std::optional<QList<Contact>> QelIntegration::GetContactsByTelephoneNumber(const QString &,
                                                                           const QVariantMap &,
                                                                           const QString &)
{
    return std::nullopt;
}

std::optional<QList<Contact>> QelIntegration::GetContactsBySearchTerm(const QString &,
                                                                      const QVariantMap &,
                                                                      const QString &)
{
    return std::nullopt;
}

void QelIntegration::AsyncGetContactsBySearchTerm(const QString &, const QVariantMap &,
                                                  const QString &, const QString &,
                                                  ContactResultDelegate *)
{
}

void QelIntegration::GetTestContacts(const QVariant &)
{
    // Unlike the quiet defaults around it, this one throws, so a call that reaches the base shows
    // up as a programming error.
    throw NonImplementationException();
}

bool QelIntegration::PopContact(const Contact &, const QString &)
{
    return false;
}

std::unique_ptr<QelIntegrationViewController> QelIntegration::GetSettingsView(const QString &uuid, bool initialLoad)
{
    // The cast gives null both when no module provides views and when the one found lacks the
    // interface, so callers must be ready for a null view.
    auto *views = qobject_cast<SettingsViewModule *>(ModuleLoader::Shared().moduleProviding(QStringLiteral("views")));
    if (!views)
        return nullptr;
    return views->MakeSettingsView(TypeRecord(), uuid, initialLoad);
}

// Takes only the instance's ID from `dictionary`; the flag comes from the stored settings. A
// missing ID, missing settings or a missing flag all count as disabled. The credential store is
// not asked, as the flag is a plain key.
bool QelIntegration::IntegrationEnabled(const QVariantMap &dictionary) const
{
    const auto guid = dictionary.constFind(Keys::QelIntegrationID);
    if (guid == dictionary.constEnd())
        return false;
    const std::optional<QVariantMap> settings = Settings->Read(guid->toString(), false);
    if (!settings)
        return false;
    const auto enabled = settings->constFind(Keys::QelIntegrationEnabled);
    if (enabled == settings->constEnd())
        return false;
    return Values::BoolValue(*enabled);
}

void QelIntegration::SetAvailabilityState(std::int32_t, std::int32_t, bool, bool, bool, const QString &)
{
}

void QelIntegration::SetAvailabilityText(const QString &, const QString &)
{
}

// Gives an empty receiver for a null delegate or one that does not implement
// SourceFailureDelegate. The receiver holds a bare pointer, so the delegate must outlive it.
FailureReport::Receiver QelIntegration::FailuresOf(ContactResultDelegate *delegate)
{
    auto *hears = dynamic_cast<SourceFailureDelegate *>(delegate);
    if (!hears)
        return {};
    return [hears](const QString &instance, const QString &request, const QString &reason) {
        // The receiver gets the instance first, the handler wants the request first. Both are
        // strings, so the compiler would not notice a swap.
        hears->HandleSourceFailure(request, instance, reason);
    };
}

void QelIntegration::StandardAsyncGetContactsBySearchTerm(const QString &term,
                                                          const QVariantMap &dictionary,
                                                          const QString &integrationUUID,
                                                          const QString &callingUUID_,
                                                          ContactResultDelegate *delegate)
{
    // These members belong to the search in progress: another one started on the same object
    // before the delivery below would replace them, so an object carries one search at a time.
    callingDelegate = delegate;
    identUUID = integrationUUID;
    callingUUID = callingUUID_;
    std::optional<QList<Contact>> result;
    {
        // The failure, if any, reaches the host before the delivery does.
        const FailureReport::Scope failures(integrationUUID, callingUUID_, FailuresOf(delegate));
        result = GetContactsBySearchTerm(term, dictionary, identUUID);
    }
    // Tests the member, not the parameter, so clearing callingDelegate during the search stops the
    // delivery. A result without a list is delivered too.
    if (callingDelegate)
        callingDelegate->HandleReturnedGeneralContacts(result, callingUUID, TypeIntegrationName(), identUUID);
}

// The delegate still gets its delivery, with no list, so that a host waiting for this request is
// answered; the reason goes ahead of it. The members of a running search are left alone.
void QelIntegration::AsyncSkipSearch(const QString &integrationUUID, const QString &callingUUID_,
                                     ContactResultDelegate *delegate, const QString &reason)
{
    SkippedSearch(integrationUUID, callingUUID_, delegate, reason);
    if (delegate)
        delegate->HandleReturnedGeneralContacts(std::nullopt, callingUUID_, TypeIntegrationName(), integrationUUID);
}

void QelIntegration::SkippedSearch(const QString &integrationUUID, const QString &callingUUID_,
                                   ContactResultDelegate *delegate, const QString &reason) const
{
    SystemLog::Write(QStringLiteral("%@: a search of %@ did not start: %@"), {TypeIntegrationName(), integrationUUID, reason});
    const FailureReport::Scope failures(integrationUUID, callingUUID_, FailuresOf(delegate));
    // Noted while `failures` is open, since that scope ties the reason to this instance and
    // request and leads it to the delegate.
    FailureReport::Note(reason);
}

IntegrationSettings::Reading QelIntegration::InstanceSettings(const QString &uuid) const
{
    return Settings->ReadWithStatus(uuid);
}

QByteArray QelIntegration::ImageNamed(const QString &fileName)
{
    // An empty name would leave just the directory's path. A file that cannot be opened gives the
    // same empty array, so callers cannot tell the two apart.
    if (fileName.isEmpty())
        return {};
    QFile file(QStringLiteral(":/QelIntegration/images/") + fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace Qel

#pragma once

#include "core/Contact.h"
#include "core/ContactResultDelegate.h"
#include "core/IntegrationSettings.h"
#include "core/IntegrationTypeRecord.h"
#include "platform/FailureReport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

namespace Qel {

class PreferencesStore;
class QelIntegrationViewController;
class Services;

// The base of every integration type: a contact source or a presence target. One
// object serves every configured instance of its type; the instance is named in each
// call by its entry in the host's instance list (`dictionary`: at least
// QelIntegrationName and QelIntegrationID) and by its GUID.
//
// A type derives from QelIntegrationType<Class> (below) and declares its record once,
// as `static const IntegrationTypeRecord &Record()`; its static answers and the
// Type...() answers of its objects both read that record.
class QelIntegration
{
public:
    // Takes the current Services' preferences and credential stores.
    QelIntegration();
    virtual ~QelIntegration();
    QelIntegration(const QelIntegration &) = delete;
    QelIntegration &operator=(const QelIntegration &) = delete;

    // The base's record: every answer the base type gives.
    static const IntegrationTypeRecord &Record();

    // --- Type-level answers (the base's) ---
    static bool AddressbookIntegration() { return Record().addressBook; }
    static bool MultipleInstances() { return Record().multipleInstances; }
    static QString GetIntegrationName() { return Record().name; }
    // The type's logo as its resource's encoded bytes (PNG or JPEG), read on every call
    // from the resources its module (or the core) carries; empty when it cannot be read. A host that
    // wants an image decodes them (QImage::fromData).
    static QByteArray GetIntegrationImage() { return ImageNamed(Record().image); }
    static QString GetIntegrationIsAddressBook() { return Record().isAddressBook; }
    // A type without its own answer counts as beta.
    static bool IsBeta() { return Record().beta; }
    static QString IntegrationVersion() { return Record().version; }

    // --- The same answers, asked of an object ---
    // The record of the object's type.
    virtual const IntegrationTypeRecord &TypeRecord() const { return Record(); }
    bool TypeAddressbookIntegration() const { return TypeRecord().addressBook; }
    bool TypeMultipleInstances() const { return TypeRecord().multipleInstances; }
    QString TypeIntegrationName() const { return TypeRecord().name; }
    QByteArray TypeIntegrationImage() const { return ImageNamed(TypeRecord().image); }
    QString TypeIntegrationIsAddressBook() const { return TypeRecord().isAddressBook; }
    bool TypeIsBeta() const { return TypeRecord().beta; }
    QString TypeIntegrationVersion() const { return TypeRecord().version; }

    // --- Object operations; the base does nothing and finds nothing ---

    // Synchronous look-ups on the caller's thread. Nothing when the instance cannot
    // search (disabled, not configured, failed connection).
    virtual std::optional<QList<Contact>> GetContactsByTelephoneNumber(const QString &number,
                                                                       const QVariantMap &dictionary,
                                                                       const QString &integrationUUID);
    virtual std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term,
                                                                  const QVariantMap &dictionary,
                                                                  const QString &integrationUUID);
    // Called by the handler on its queue. The base delivers nothing; contact sources
    // use StandardAsyncGetContactsBySearchTerm or their own.
    virtual void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                              const QString &integrationUUID,
                                              const QString &callingUUID,
                                              ContactResultDelegate *delegate);
    // Called by the handler instead of AsyncGetContactsBySearchTerm when the search's
    // task started too late to be worth running: reports `reason` as the instance's
    // failure and delivers nothing, once, as a search that could not run does. A type
    // that never delivers nothing reports only.
    virtual void AsyncSkipSearch(const QString &integrationUUID, const QString &callingUUID,
                                 ContactResultDelegate *delegate, const QString &reason);
    // Always throws NonImplementationException.
    [[noreturn]] void GetTestContacts(const QVariant &unused);
    // Opens the contact's record in its source; true when something opened it (the base
    // opens nothing). A host that does not ask may ignore the answer.
    virtual bool PopContact(const Contact &contact, const QString &uniqueID);
    // A new settings view for the instance, owned by the caller, from the views module
    // (loaded the first time); null for a type without a view or without that module.
    std::unique_ptr<QelIntegrationViewController> GetSettingsView(const QString &uuid, bool initialLoad);
    // True only when the entry names a GUID whose stored settings hold a true
    // QelIntegrationEnabled.
    bool IntegrationEnabled(const QVariantMap &dictionary) const;
    virtual void SetAvailabilityState(std::int32_t availabilityState, std::int32_t deviceState,
                                      bool isForwarding, bool isDND, bool isMessage,
                                      const QString &uuid);
    virtual void SetAvailabilityText(const QString &text, const QString &uuid);

protected:
    // Where the failures of a search for `delegate` go: to the delegate itself when it
    // also hears failures (SourceFailureDelegate), else to the Services' hook.
    static FailureReport::Receiver FailuresOf(ContactResultDelegate *delegate);

    // The asynchronous search shared by most contact sources: runs this type's
    // GetContactsBySearchTerm on the calling thread and delivers its result (a list,
    // an empty list or nothing) exactly once.
    void StandardAsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                              const QString &integrationUUID,
                                              const QString &callingUUID,
                                              ContactResultDelegate *delegate);

    // What every skipped search does before its delivery: logs and reports `reason`.
    void SkippedSearch(const QString &integrationUUID, const QString &callingUUID, ContactResultDelegate *delegate,
                       const QString &reason) const;

    // The stored settings of an instance, secrets merged in (nothing when there are
    // none), with whether the credential store answered.
    IntegrationSettings::Reading InstanceSettings(const QString &uuid) const;

    // Hands `url` to the Services' URL opener; true when something opened it.
    bool OpenURL(const QUrl &url) const;

    // An image of the library's resources by file name, encoded; empty when unreadable.
    static QByteArray ImageNamed(const QString &fileName);

    // The Services current when the object was made.
    std::shared_ptr<Services> m_services;
    std::shared_ptr<PreferencesStore> Defaults;
    // Every read of instance settings goes through this.
    std::shared_ptr<IntegrationSettings> Settings;
    // The asynchronous search in progress; written only on the handler's queue.
    ContactResultDelegate *callingDelegate = nullptr;
    QString identUUID;
    QString callingUUID;
};

} // namespace Qel

namespace Qel {

// The base of a concrete type `Class` (derived from `Base`, QelIntegration or another
// type): the type-level answers of `Class` are the fields of `Class::Record()`.
template<typename Class, typename Base = QelIntegration>
class QelIntegrationType : public Base
{
public:
    using Base::Base;

    static bool AddressbookIntegration() { return Class::Record().addressBook; }
    static bool MultipleInstances() { return Class::Record().multipleInstances; }
    static QString GetIntegrationName() { return Class::Record().name; }
    static QByteArray GetIntegrationImage() { return QelIntegration::ImageNamed(Class::Record().image); }
    static QString GetIntegrationIsAddressBook() { return Class::Record().isAddressBook; }
    static bool IsBeta() { return Class::Record().beta; }
    static QString IntegrationVersion() { return Class::Record().version; }

    const IntegrationTypeRecord &TypeRecord() const override { return Class::Record(); }
};

} // namespace Qel

#pragma once

#include "core/Contact.h"
#include "core/ContactResultDelegate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

namespace Qel {

class IntegrationSettings;
class PreferencesStore;
class QelIntegrationViewController;
class Services;


// The base of every integration type: a contact source or a presence target. One
// object serves every configured instance of its type; the instance is named in each
// call by its entry in the host's instance list (`dictionary`: at least
// QelIntegrationName and QelIntegrationID) and by its GUID.
//
// Type-level answers are static members; a type declares its own where it differs
// from the base, and puts QEL_INTEGRATION_TYPE(Class) in its body so the same answers
// come back through the Type...() virtuals when the handler asks an object.
class QelIntegration
{
public:
    // Takes the current Services' preferences and credential stores.
    QelIntegration();
    virtual ~QelIntegration();
    QelIntegration(const QelIntegration &) = delete;
    QelIntegration &operator=(const QelIntegration &) = delete;

    // --- Type-level answers (the base's) ---
    static bool AddressbookIntegration() { return false; }
    static bool MultipleInstances() { return false; }
    static QString GetIntegrationName() { return QLatin1String(""); }
    // The type's logo as its resource's encoded bytes (PNG or JPEG), read from the
    // library's resources on every call; empty when it cannot be read. A host that
    // wants an image decodes them (QImage::fromData).
    static QByteArray GetIntegrationImage() { return {}; }
    static QString GetIntegrationIsAddressBook() { return QStringLiteral("NO"); }
    // A type without its own answer counts as beta.
    static bool IsBeta() { return true; }
    static QString IntegrationVersion() { return QStringLiteral("0.0.0.0"); }

    // --- The same answers, asked of an object ---
    virtual bool TypeAddressbookIntegration() const { return AddressbookIntegration(); }
    virtual bool TypeMultipleInstances() const { return MultipleInstances(); }
    virtual QString TypeIntegrationName() const { return GetIntegrationName(); }
    virtual QByteArray TypeIntegrationImage() const { return GetIntegrationImage(); }
    virtual QString TypeIntegrationIsAddressBook() const { return GetIntegrationIsAddressBook(); }
    virtual bool TypeIsBeta() const { return IsBeta(); }
    virtual QString TypeIntegrationVersion() const { return IntegrationVersion(); }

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
    // Always throws NonImplementationException.
    [[noreturn]] void GetTestContacts(const QVariant &unused);
    virtual void PopContact(const Contact &contact, const QString &uniqueID);
    // A new settings view for the instance, owned by the caller, from the views module
    // (loaded the first time); null for a type without a view or without that module.
    std::unique_ptr<QelIntegrationViewController> GetSettingsView(const QString &uuid, bool initialLoad);
    // The settings keys the view of type `typeName` writes, as the views module's
    // metadata declares them, without loading it; empty for a type without a view.
    static QStringList SettingsKeysOfType(const QString &typeName);
    // True only when the entry names a GUID whose stored settings hold a true
    // QelIntegrationEnabled.
    bool IntegrationEnabled(const QVariantMap &dictionary) const;
    virtual void SetAvailabilityState(std::int32_t availabilityState, std::int32_t deviceState,
                                      bool isForwarding, bool isDND, bool isMessage,
                                      const QString &uuid);
    virtual void SetAvailabilityText(const QString &text, const QString &uuid);

protected:
    // The asynchronous search shared by most contact sources: runs this type's
    // GetContactsBySearchTerm on the calling thread and delivers its result (a list,
    // an empty list or nothing) exactly once.
    void StandardAsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                              const QString &integrationUUID,
                                              const QString &callingUUID,
                                              ContactResultDelegate *delegate);

    // The stored settings of an instance, secrets merged in; nothing when there are none.
    std::optional<QVariantMap> InstanceSettings(const QString &uuid) const;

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

// Routes the Type...() virtuals to Class's own static answers, or to the base's
// where Class declares none.
#define QEL_INTEGRATION_TYPE(Class)                                                                 \
public:                                                                                            \
    bool TypeAddressbookIntegration() const override { return Class::AddressbookIntegration(); }   \
    bool TypeMultipleInstances() const override { return Class::MultipleInstances(); }             \
    QString TypeIntegrationName() const override { return Class::GetIntegrationName(); }           \
    QByteArray TypeIntegrationImage() const override { return Class::GetIntegrationImage(); }      \
    QString TypeIntegrationIsAddressBook() const override                                          \
    {                                                                                              \
        return Class::GetIntegrationIsAddressBook();                                               \
    }                                                                                              \
    bool TypeIsBeta() const override { return Class::IsBeta(); }                                   \
    QString TypeIntegrationVersion() const override { return Class::IntegrationVersion(); }        \
                                                                                                   \
private:

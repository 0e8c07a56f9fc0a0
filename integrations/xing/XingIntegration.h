#pragma once

#include "core/PhoneNumbers.h"
#include "core/QelIntegration.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

// The settings keys of this type alone (the shared ones are in core/SettingsKeys.h).
namespace Qel::Keys {

inline const QString QelIntegrationToken = QStringLiteral("QelIntegrationToken");
inline const QString QelIntegrationSecret = QStringLiteral("QelIntegrationSecret");

} // namespace Qel::Keys

namespace Qel {

class Xing;

// The XING contacts of a linked account as a contact source: every look-up downloads
// the whole contact list, 100 at a time, and filters it here by the term (over every
// value) or by the number (over the phone fields' digits). A pop opens the person's
// profile page. Nothing is cached.
class XingIntegration : public QelIntegrationType<XingIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();

    std::optional<QList<Contact>> GetContactsByTelephoneNumber(const QString &number, const QVariantMap &dictionary,
                                                               const QString &integrationUUID) override;
    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override;
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                      const QString &integrationUUID, const QString &callingUUID,
                                      ContactResultDelegate *delegate) override;
    bool PopContact(const Contact &contact, const QString &uniqueID) override;

    static const QStringList &XingFields();
    // A client with the stored tokens of `uuid`; null without both tokens (or an
    // application key). No request is made.
    std::unique_ptr<Xing> LoginWithUUID(const QString &uuid) const;
    // Every contact, 100 a page: the pages' user lists as XING sent them (a server may
    // send more than `fields` asks for: an entry is read only for AskedKeysOf(fields));
    // nothing when a page fails. `arrived`, when given, has each page as it comes,
    // as far as the download keeps it, while the next one is asked for.
    static std::optional<QList<QJsonArray>> GetAllContactsIn(Xing &xing, const QStringList &fields,
                                                             const std::function<void(const QJsonArray &)> &arrived = {});
    // The top-level keys `fields` asks for ("a.b" asks for "a"), each once.
    static QStringList AskedKeysOf(const QStringList &fields);
    // A caller's number as every entry is compared with it: as written, and read in
    // the region numbers without a country code are read in.
    struct PhoneTerm
    {
        explicit PhoneTerm(const QString &number);
        QString text;
        QString region;
        std::optional<PhoneNumbers::Key> key;
    };
    static bool ContactMatchesPhone(const QJsonObject &entry, const PhoneTerm &term);
    static bool ObjectContainsTerm(const QVariant &object, const QString &term);
    static QString OnlyDigitsFrom(const QString &text);
    // "|" as "-", two separators as one, and a "+" in front unless it starts with + or 0.
    static QString PhoneFormat(const QString &number);
    void XingEntryToContact(const QJsonObject &entry, Contact &contact) const;

private:
    std::optional<QList<Contact>> GetContactsBy(const QString &text, const QVariantMap &dictionary,
                                                const QString &integrationUUID, bool onlyPhones);
};

} // namespace Qel

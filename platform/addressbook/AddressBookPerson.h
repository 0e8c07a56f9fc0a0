#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace Qel {

// One person of the address book: single-value texts (null when the card has none)
// and multi-values (ordered labelled values; nothing when the card has no such
// property at all). A plain value: copies are cheap and independent. The address book
// derives what its searches read from a person itself (see AddressBook).
class AddressBookPerson
{
public:
    template<typename T>
    struct Labeled
    {
        QString label;
        T value;
        bool operator==(const Labeled &) const = default;
    };
    using TextMultiValue = QList<Labeled<QString>>;
    using DictionaryMultiValue = QList<Labeled<QVariantMap>>;

    // Keys of an address entry's dictionary.
    static inline const QString StreetKey = QStringLiteral("Street");
    static inline const QString CityKey = QStringLiteral("City");
    static inline const QString StateKey = QStringLiteral("State");
    static inline const QString ZIPKey = QStringLiteral("ZIP");
    static inline const QString CountryKey = QStringLiteral("Country");
    static inline const QString POBoxKey = QStringLiteral("POBox");

    // Labels the library writes.
    static inline const QString WorkLabel = QStringLiteral("work");
    static inline const QString HomeLabel = QStringLiteral("home");
    static inline const QString MainLabel = QStringLiteral("main");
    static inline const QString HomePageLabel = QStringLiteral("home page");

    // `label` as one shared text: a large address book holds the same few labels
    // thousands of times. Any thread.
    static QString SharedLabel(QStringView label);

    // The card's UID; for a card without one, an id derived from its file and
    // position that stays the same across reloads. Null for a person not yet added.
    const QString &uniqueId() const { return m_uniqueId; }
    void setUniqueId(QString value) { m_uniqueId = std::move(value); }

    const QString &firstName() const { return m_firstName; }
    void setFirstName(QString value) { m_firstName = std::move(value); }
    const QString &lastName() const { return m_lastName; }
    void setLastName(QString value) { m_lastName = std::move(value); }
    const QString &organization() const { return m_organization; }
    void setOrganization(QString value) { m_organization = std::move(value); }
    // The card's FN as written (a name in another script, say); null without one.
    const QString &formattedName() const { return m_formattedName; }
    void setFormattedName(QString value) { m_formattedName = std::move(value); }

    const std::optional<TextMultiValue> &phones() const { return m_phones; }
    void setPhones(std::optional<TextMultiValue> value) { m_phones = std::move(value); }
    const std::optional<TextMultiValue> &emails() const { return m_emails; }
    void setEmails(std::optional<TextMultiValue> value) { m_emails = std::move(value); }
    const std::optional<DictionaryMultiValue> &addresses() const { return m_addresses; }
    void setAddresses(std::optional<DictionaryMultiValue> value) { m_addresses = std::move(value); }
    const std::optional<TextMultiValue> &urls() const { return m_urls; }
    void setUrls(std::optional<TextMultiValue> value) { m_urls = std::move(value); }

private:
    QString m_uniqueId;
    QString m_firstName;
    QString m_lastName;
    QString m_organization;
    QString m_formattedName;
    std::optional<TextMultiValue> m_phones;
    std::optional<TextMultiValue> m_emails;
    std::optional<DictionaryMultiValue> m_addresses;
    std::optional<TextMultiValue> m_urls;
};

} // namespace Qel

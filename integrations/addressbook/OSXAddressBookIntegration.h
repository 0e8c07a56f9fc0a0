#pragma once

#include "core/QelIntegration.h"
#include "platform/addressbook/AddressBookPerson.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace Qel {

class AddressBook;

// The user's address book (the vCard folder of Services) as a contact source. Every
// search walks the whole address book and matches the term against each person's
// display name, e-mail and telephone numbers. Besides the searches it offers the host
// the display name for a number and adding a contact as a new person.
class OSXAddressBookIntegration : public QelIntegrationType<OSXAddressBookIntegration>
{
public:
    // What the system knows of the type before making it.
    static const IntegrationTypeRecord &Record();
    // Takes the current Services' address book.
    OSXAddressBookIntegration();

    // Every person whose lower-cased display name or e-mail contains the lower-cased
    // term, or one of whose numbers contains the term's digits, in the address book's
    // order; an empty list when nobody matches. Nothing when the instance is disabled
    // or the address book gives no people. Any thread.
    std::optional<QList<Contact>> GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                          const QString &integrationUUID) override;
    void AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                      const QString &integrationUUID, const QString &callingUUID,
                                      ContactResultDelegate *delegate) override;
    // Opens the person through the "addressbook://" scheme with the system's default
    // handler (see PopUrl). The GUID is not used.
    bool PopContact(const Contact &contact, const QString &uniqueID) override;

    // The display name of the first person with a number containing the digits of
    // `number`; "" when nobody has one, "(Unknown)" when the address book gives no
    // people. Does not ask whether an instance is enabled. Caller's thread.
    QString GetContactByNumber(const QString &number);
    // Adds the contact as a new person and saves the address book. ContactStr splits
    // at its first space into first and last name; null fields are left out, empty
    // ones stored empty. Failures are logged, not reported. Caller's thread.
    void AddNewRecord(const Contact &contact);

    // "addressbook://" followed by the unique id. QUrl keeps only a lower-case host
    // name there, so an id that is not one (an upper-case letter, ":", "/", a space)
    // goes percent-encoded into the path instead: "addressbook:///<id>". A handler
    // reads the id from the host, or from the path without its "/" when the host is empty.
    static QUrl PopUrl(const QString &uniqueId);

    // What the address book keeps of each person for the searches, computed once per
    // load, so that a search scans two texts for the whole address book: the digits
    // of every phone value, each followed by "\n", appended to `ascii`; the
    // lower-cased display name and the lower-cased e-mail, each followed by "\n",
    // appended to `text` in UTF-8. A search decides from them exactly as from the
    // person.
    static void SearchKey(const AddressBookPerson &person, QByteArray &ascii, QByteArray &text);

    // The text with every character other than the ASCII digits 0 to 9 removed.
    static QString DigitsOfText(const QString &text);
    // "%@ %@ %@" of first name, last name and bracketed organisation (each "" when
    // absent), trimmed at both ends; inner spaces stay.
    static QString DisplayName(const AddressBookPerson &person);
    // "[organisation]", or "" without one.
    static QString BracketedOrganization(const AddressBookPerson &person);
    // The non-empty values in order; nothing for an absent property.
    static std::optional<QStringList> GetPhoneNumbersFromMultiValue(
        const std::optional<AddressBookPerson::TextMultiValue> &phones);
    // The first non-empty value; "" when there is none.
    static QString GetEmailFromMultiValue(const std::optional<AddressBookPerson::TextMultiValue> &emails);
    // The "City" of the first entry that has a non-empty one; "" otherwise.
    static QString GetTownFromMultiValue(const std::optional<AddressBookPerson::DictionaryMultiValue> &addresses);
    // True when the digits of one phone value contain the term's digits; empty term
    // digits match nothing.
    static bool DoesHaveMatchingNumbers(const std::optional<QStringList> &phones, const QString &term);

private:
    std::shared_ptr<AddressBook> m_addressBook;
};

} // namespace Qel

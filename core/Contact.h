#pragma once

#include <QString>
#include <QVariant>

namespace Qel {

class QelIntegration;

// The result of an ordering comparison, for sort comparators.
enum ComparisonResult : int { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };

// The one record every contact source returns and the host receives: optional texts
// (null is unset, "" is empty, and the two stay apart) plus the integration object and
// the instance GUID that produced it. Setters store values unchanged. No locking: a
// contact is built on one thread and then handed over whole.
class Contact
{
public:
    // Every text field "" except TYPE and INTERNALIntegrationUUID, which are unset.
    Contact();

    // For hosts. `ContactStr` and `Touched` are accepted and not stored: the display
    // name comes from `Contact`, the source from `Source`. DisplayTel, TYPE and the
    // two back-references stay unset.
    Contact(const QString &ID, const QString &ContactStr, const QString &DirectoryID,
            const QVariant &Touched, const QString &ForeignID, const QString &ForeignKey,
            const QString &TelephoneNumberOne, const QString &TelephoneNumberTwo,
            const QString &TelephoneNumberThree, const QString &Town, const QString &Street,
            const QString &PostalCode, const QString &Type, const QString &Contact,
            const QString &Source, const QString &Email, const QString &Company,
            const QString &WebAddress, const QString &Notes);

    // The stored identifier when it is set and not empty; otherwise a newly generated
    // one on every call, never stored.
    QString ID() const;
    void setID(const QString &value) { m_ID = value; }
    // The identifier as stored, without the fallback.
    QString storedID() const { return m_ID; }

#define QEL_CONTACT_TEXT(Name)                                                                      \
    QString Name() const { return m_##Name; }                                                      \
    void set##Name(const QString &value) { m_##Name = value; }
    QEL_CONTACT_TEXT(DirectoryID)
    QEL_CONTACT_TEXT(ForeignID)
    QEL_CONTACT_TEXT(ForeignKey)
    QEL_CONTACT_TEXT(TelephoneNumberOne)
    QEL_CONTACT_TEXT(TelephoneNumberTwo)
    QEL_CONTACT_TEXT(TelephoneNumberThree)
    QEL_CONTACT_TEXT(Street)
    QEL_CONTACT_TEXT(Town)
    QEL_CONTACT_TEXT(PostalCode)
    QEL_CONTACT_TEXT(Type)
    QEL_CONTACT_TEXT(ContactStr)
    QEL_CONTACT_TEXT(ContactSource)
    QEL_CONTACT_TEXT(Email)
    QEL_CONTACT_TEXT(Company)
    QEL_CONTACT_TEXT(WebAddress)
    QEL_CONTACT_TEXT(Notes)
    QEL_CONTACT_TEXT(DisplayTel)
    QEL_CONTACT_TEXT(TYPE)
    QEL_CONTACT_TEXT(INTERNALIntegrationUUID)
#undef QEL_CONTACT_TEXT

    // The integration object that produced the contact; it lives as long as the
    // handler, which lives for the whole process. Null when unset.
    QelIntegration *INTERNALIntegrationFoundIn() const { return m_INTERNALIntegrationFoundIn; }
    void setINTERNALIntegrationFoundIn(QelIntegration *value) { m_INTERNALIntegrationFoundIn = value; }

    // A random (version 4) UUID in its 36-character form, lower case.
    static QString GetUUID();

    // Text order by UTF-16 code unit: case-sensitive and not localised. An unset field
    // orders before every set text, the empty text included; two unset fields are the same.
    ComparisonResult CompareContactStr(const Contact &other) const;
    ComparisonResult CompareTelephoneNumberOne(const Contact &other) const;

    // "ID:..., DisplayName:..., ForeignId:..., ForeignKey:..., TelephoneNumberOne:...,
    // Town:..., Email:..." with the ID getter's value; an unset field reads "(null)".
    QString description() const;

private:
    QString m_ID;
    QString m_DirectoryID;
    QString m_ForeignID;
    QString m_ForeignKey;
    QString m_TelephoneNumberOne;
    QString m_TelephoneNumberTwo;
    QString m_TelephoneNumberThree;
    QString m_Street;
    QString m_Town;
    QString m_PostalCode;
    QString m_Type;
    QString m_ContactStr;
    QString m_ContactSource;
    QString m_Email;
    QString m_Company;
    QString m_WebAddress;
    QString m_Notes;
    QString m_DisplayTel;
    QString m_TYPE;
    QelIntegration *m_INTERNALIntegrationFoundIn = nullptr;
    QString m_INTERNALIntegrationUUID;
};

} // namespace Qel

/*
 * Builds contact records, supplies an identifier where none is stored, and orders and prints them.
 * Both comparisons share one helper that keeps unset and empty texts apart, a difference the
 * constructors set up. The printed form goes through the ID getter, so a contact without a stored
 * identifier shows a different one each time.
 */
#include "core/Contact.h"

#include "platform/SystemLog.h"

#include <QUuid>

namespace Qel {

namespace {

ComparisonResult compareTexts(const QString &a, const QString &b)
{
    // Nulls are settled first because QString::compare treats null and "" as equal. Here null
    // against "" gives OrderedAscending.
    if (a.isNull() || b.isNull()) {
        if (a.isNull() && b.isNull())
            return OrderedSame;
        return a.isNull() ? OrderedAscending : OrderedDescending;
    }
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    // QString::compare promises only a sign, so it is reduced to the three enum values. "Zoe"
    // orders before "ada", as Z is 0x5A and a is 0x61.
    return c < 0 ? OrderedAscending : (c > 0 ? OrderedDescending : OrderedSame);
}

} // namespace

// QLatin1String("") yields an empty but non-null text; a field left out of this list starts null.
Contact::Contact()
    : m_ID(QLatin1String(""))
    , m_DirectoryID(QLatin1String(""))
    , m_ForeignID(QLatin1String(""))
    , m_ForeignKey(QLatin1String(""))
    , m_TelephoneNumberOne(QLatin1String(""))
    , m_TelephoneNumberTwo(QLatin1String(""))
    , m_TelephoneNumberThree(QLatin1String(""))
    , m_Street(QLatin1String(""))
    , m_Town(QLatin1String(""))
    , m_PostalCode(QLatin1String(""))
    , m_Type(QLatin1String(""))
    , m_ContactStr(QLatin1String(""))
    , m_ContactSource(QLatin1String(""))
    , m_Email(QLatin1String(""))
    , m_Company(QLatin1String(""))
    , m_WebAddress(QLatin1String(""))
    , m_Notes(QLatin1String(""))
    , m_DisplayTel(QLatin1String(""))
{
}

// Town comes before Street here, and nearly all parameters are QString, so swapped arguments still
// compile.
Contact::Contact(const QString &ID, const QString & /*ContactStr*/, const QString &DirectoryID,
                 const QVariant & /*Touched*/, const QString &ForeignID, const QString &ForeignKey,
                 const QString &TelephoneNumberOne, const QString &TelephoneNumberTwo,
                 const QString &TelephoneNumberThree, const QString &Town, const QString &Street,
                 const QString &PostalCode, const QString &Type, const QString &Contact,
                 const QString &Source, const QString &Email, const QString &Company,
                 const QString &WebAddress, const QString &Notes)
    : m_ID(ID)
    , m_DirectoryID(DirectoryID)
    , m_ForeignID(ForeignID)
    , m_ForeignKey(ForeignKey)
    , m_TelephoneNumberOne(TelephoneNumberOne)
    , m_TelephoneNumberTwo(TelephoneNumberTwo)
    , m_TelephoneNumberThree(TelephoneNumberThree)
    , m_Street(Street)
    , m_Town(Town)
    , m_PostalCode(PostalCode)
    , m_Type(Type)
    , m_ContactStr(Contact)
    , m_ContactSource(Source)
    , m_Email(Email)
    , m_Company(Company)
    , m_WebAddress(WebAddress)
    , m_Notes(Notes)
{
}

// Null and empty both lead to a new UUID. A caller that needs a stable one must store it with
// setID.
QString Contact::ID() const
{
    if (!m_ID.isEmpty())
        return m_ID;
    return GetUUID();
}

QString Contact::GetUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

ComparisonResult Contact::CompareContactStr(const Contact &other) const
{
    return compareTexts(m_ContactStr, other.m_ContactStr);
}

ComparisonResult Contact::CompareTelephoneNumberOne(const Contact &other) const
{
    return compareTexts(m_TelephoneNumberOne, other.m_TelephoneNumberOne);
}

QString Contact::description() const
{
    // The values fill the seven %@ marks in order, so both lists must change together.
    return SystemLog::Format(
        QStringLiteral("ID:%@, DisplayName:%@, ForeignId:%@, ForeignKey:%@, TelephoneNumberOne:%@, "
                       "Town:%@, Email:%@"),
        {ID(), m_ContactStr, m_ForeignID, m_ForeignKey, m_TelephoneNumberOne, m_Town, m_Email});
}

} // namespace Qel

/*
 * Checks the values a Contact holds after each way of building it, the text it describes itself
 * with, and how two contacts are ordered. The tests share no contact: each one builds its own.
 * Much of the checking turns on the difference between a null and an empty QString, which compare
 * equal with QCOMPARE and so need isNull() as well.
 */
#include "core/Contact.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qel;

namespace {
// A random (version 4) UUID in lower case without braces: the third group starts with 4 and the
// fourth with 8, 9, a or b.
const QRegularExpression uuidForm(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

// Calls the long constructor with the two name arguments, second and fourteenth, left to the
// caller. The other texts are fixed and differ from one another, so two swapped fields would show
// up in the comparisons.
Contact longForm(const QString &contactStr, const QString &contact)
{
    return Contact(QStringLiteral("id1"), contactStr, QStringLiteral("dir"), QVariant(true), QStringLiteral("fid"),
                   QStringLiteral("Salesforce"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                   QStringLiteral("Town"), QStringLiteral("Street"), QStringLiteral("PC"), QStringLiteral("Type"),
                   contact, QStringLiteral("Source"), QStringLiteral("e@x"), QStringLiteral("Co"),
                   QStringLiteral("http://w"), QStringLiteral("Notes"));
}
} // namespace

class TestContact : public QObject
{
    Q_OBJECT

private slots:
    void initGivesEmptyTextsExceptTwoUnsetFields()
    {
        const Contact c;
        QCOMPARE(c.storedID(), QString(""));
        // The comparison above would also pass for a null string; this line is what proves the
        // field is empty rather than unset.
        QVERIFY(!c.storedID().isNull());
        QVERIFY(!c.DisplayTel().isNull());
        QVERIFY(!c.ContactStr().isNull());
        QVERIFY(c.TYPE().isNull());
        QVERIFY(c.INTERNALIntegrationUUID().isNull());
        QVERIFY(c.INTERNALIntegrationFoundIn() == nullptr);
    }

    void idFallsBackToAFreshUuidEachCall()
    {
        Contact c;
        const QString first = c.ID();
        const QString second = c.ID();
        QVERIFY2(uuidForm.match(first).hasMatch(), qPrintable(first));
        QVERIFY(uuidForm.match(second).hasMatch());
        // An ID made up this way cannot be used to find the contact again, since the next call on
        // the same object gives another one.
        QVERIFY(first != second);
        QCOMPARE(c.storedID(), QString("")); // never stored

        c.setID(QStringLiteral("003A"));
        QCOMPARE(c.ID(), QString("003A"));
        // An empty and a null ID both count as no ID and bring the fallback back.
        c.setID(QStringLiteral(""));
        QVERIFY(uuidForm.match(c.ID()).hasMatch());
        c.setID(QString());
        QVERIFY(uuidForm.match(c.ID()).hasMatch());
    }

    void descriptionOfAnEmptyContact()
    {
        const QString d = Contact().description();
        // The ID is new on each call, so the text cannot be compared with a constant. The group
        // captures any 36 hex digits and dashes, which are then held against the stricter UUID
        // form.
        const QRegularExpression form(QStringLiteral(
            "^ID:([0-9a-f-]{36}), DisplayName:, ForeignId:, ForeignKey:, TelephoneNumberOne:, Town:, Email:$"));
        const auto m = form.match(d);
        QVERIFY2(m.hasMatch(), qPrintable(d));
        QVERIFY(uuidForm.match(m.captured(1)).hasMatch());
    }

    void descriptionOfAFilledContact()
    {
        Contact c;
        c.setID("7");
        c.setContactStr("Ann Lee");
        c.setForeignID("F");
        c.setForeignKey("OS X Contacts");
        c.setTelephoneNumberOne("+49 30 1");
        c.setTown("Berlin");
        c.setEmail("ann@example.org");
        // Set only to show that the description leaves it out; the expected text has no company.
        c.setCompany("not shown");
        QCOMPARE(c.description(),
                 QString("ID:7, DisplayName:Ann Lee, ForeignId:F, ForeignKey:OS X Contacts, "
                         "TelephoneNumberOne:+49 30 1, Town:Berlin, Email:ann@example.org"));
    }

    void longInitializer()
    {
        // The name given as the second argument is dropped, and ContactStr() returns the
        // fourteenth.
        const Contact c = longForm(QStringLiteral("ignored name"), QStringLiteral("Shown Name"));
        QCOMPARE(c.ContactStr(), QString("Shown Name"));
        QCOMPARE(c.ContactSource(), QString("Source"));
        QCOMPARE(c.storedID(), QString("id1"));
        QCOMPARE(c.DirectoryID(), QString("dir"));
        QCOMPARE(c.ForeignID(), QString("fid"));
        QCOMPARE(c.ForeignKey(), QString("Salesforce"));
        QCOMPARE(c.TelephoneNumberOne(), QString("1"));
        QCOMPARE(c.TelephoneNumberTwo(), QString("2"));
        QCOMPARE(c.TelephoneNumberThree(), QString("3"));
        QCOMPARE(c.Town(), QString("Town"));
        QCOMPARE(c.Street(), QString("Street"));
        QCOMPARE(c.PostalCode(), QString("PC"));
        QCOMPARE(c.Type(), QString("Type"));
        QCOMPARE(c.Email(), QString("e@x"));
        QCOMPARE(c.Company(), QString("Co"));
        QCOMPARE(c.WebAddress(), QString("http://w"));
        QCOMPARE(c.Notes(), QString("Notes"));
        // Null here, whereas the default constructor leaves this field empty.
        QVERIFY(c.DisplayTel().isNull());
        QVERIFY(c.TYPE().isNull());
        QVERIFY(c.INTERNALIntegrationUUID().isNull());
        QVERIFY(c.INTERNALIntegrationFoundIn() == nullptr);
    }

    void typeAndTYPEAreSeparate()
    {
        Contact c;
        c.setType("lower");
        // Checked before TYPE is set, so a setter that wrote both fields would be caught here.
        QVERIFY(c.TYPE().isNull());
        c.setTYPE("UPPER");
        QCOMPARE(c.Type(), QString("lower"));
        QCOMPARE(c.TYPE(), QString("UPPER"));
    }

    void setterKeepsValueUnchanged()
    {
        Contact c;
        // Leading and trailing spaces, brackets and the plus sign must all survive, so no
        // normalising may happen in the setter.
        c.setTelephoneNumberOne("  +1 (555) 010-0 ");
        QCOMPARE(c.TelephoneNumberOne(), QString("  +1 (555) 010-0 "));
    }

    void comparators_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "Ann" << "Ann" << int(OrderedSame);
        // The order goes by character code, not by alphabet: "Z" is 0x5A and "a" is 0x61, so "Zed"
        // comes first.
        QTest::newRow("upper before lower") << "Zed" << "ann" << int(OrderedAscending);
        QTest::newRow("lower after upper") << "ann" << "Zed" << int(OrderedDescending);
        // Only the first characters decide: "1" is 0x31 and "9" is 0x39, so "10" sorts ahead of
        // "9".
        QTest::newRow("numbers as text: 10 before 9") << "10" << "9" << int(OrderedAscending);
        QTest::newRow("prefix first") << "Ann" << "Anna" << int(OrderedAscending);
        QTest::newRow("empty before text") << "" << "a" << int(OrderedAscending);
        // The comparators must tell null from empty, although QString's own == treats them as
        // equal.
        QTest::newRow("unset before empty") << QString() << "" << int(OrderedAscending);
        QTest::newRow("text after unset") << "a" << QString() << int(OrderedDescending);
        QTest::newRow("both unset") << QString() << QString() << int(OrderedSame);
    }
    void comparators()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        Contact x, y;
        x.setContactStr(a);
        y.setContactStr(b);
        // The same pair goes into both fields, so one table of rows covers both comparators.
        x.setTelephoneNumberOne(a);
        y.setTelephoneNumberOne(b);
        QCOMPARE(int(x.CompareContactStr(y)), expected);
        QCOMPARE(int(x.CompareTelephoneNumberOne(y)), expected);
    }
};

QTEST_GUILESS_MAIN(TestContact)
#include "test_Contact.moc"

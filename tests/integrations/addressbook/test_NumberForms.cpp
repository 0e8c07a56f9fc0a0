// Every pair of written forms that libphonenumber calls one number is found by the
// address book's look-up: for each region's example numbers, the card of every form and
// a look-up of every other form, in that region. libphonenumber writes the forms (its
// own formats, dialling from abroad, dialling from a mobile), so the forms that insert or
// drop digits (AR's 9 and 15, MX's 1, trunk prefixes) are all there.

#include "integrations/addressbook/OSXAddressBookIntegration.h"

#include "AddressBookProfile.h"
#include "core/PhoneNumbers.h"

#include <QSet>
#include <QTest>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <set>

using namespace Qel;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

// The ways one number gets written, as libphonenumber writes them for `region`.
QStringList formsOf(const PhoneNumber &number, const std::string &region)
{
    const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
    std::set<std::string> forms;
    std::string out;
    for (const auto format : {PhoneNumberUtil::E164, PhoneNumberUtil::INTERNATIONAL, PhoneNumberUtil::NATIONAL,
                              PhoneNumberUtil::RFC3966}) {
        util.Format(number, format, &out);
        forms.insert(out);
    }
    for (const bool formatted : {true, false}) {
        util.FormatNumberForMobileDialing(number, region, formatted, &out);
        if (!out.empty())
            forms.insert(out);
    }
    for (const char *from : {"US", "DE", "GB"}) {
        util.FormatOutOfCountryCallingNumber(number, from, &out);
        forms.insert(out);
    }
    QStringList list;
    for (const std::string &form : forms)
        list.append(QString::fromStdString(form));
    return list;
}

} // namespace

class TestNumberForms : public QObject
{
    Q_OBJECT

private slots:
    // The comparison itself: an extension makes a number another, whatever the digits.
    void anExtensionIsAnotherNumber_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("the same number") << "+49 40 123456" << "040 123456" << true;
        QTest::newRow("with an extension") << "+49 40 123456 ext. 7" << "+49 40 123456" << false;
        QTest::newRow("both with the same extension") << "+49 40 123456 ext. 7" << "+49 40 123456 ext. 7" << false;
        QTest::newRow("an extension written as x") << "+1 650 253 0000 x123" << "+1 650 253 0000" << false;
    }
    void anExtensionIsAnotherNumber()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QelTest::AddressBookProfile profile; // the numbers module is found as in a real process
        QCOMPARE(PhoneNumbers::Same(a, b, "DE"), same);
        QCOMPARE(PhoneNumbers::Same(b, a, "DE"), same);
    }

    void everyEqualPairIsFound()
    {
        const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
        std::set<std::string> regions;
        util.GetSupportedRegions(&regions);
        QVERIFY(regions.size() > 200);
        const QVariantMap entry{{"QelIntegrationName", "OS X Contacts"}, {"QelIntegrationID", "g"}};
        int pairs = 0;
        QStringList missed;
        for (const std::string &region : regions) {
            // Forms of the region's example numbers, each on a card of its own.
            QStringList forms;
            for (const auto type : {PhoneNumberUtil::FIXED_LINE, PhoneNumberUtil::MOBILE}) {
                PhoneNumber example;
                if (util.GetExampleNumberForType(region, type, &example))
                    forms += formsOf(example, region);
            }
            forms.removeDuplicates();
            if (forms.isEmpty())
                continue;
            QelTest::AddressBookProfile profile;
            profile.enable("g");
            profile.services->config.numbersRegion = QString::fromStdString(region);
            QByteArray cards;
            for (qsizetype i = 0; i < forms.size(); ++i)
                cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:f" + QByteArray::number(i) + "\r\nN:" + QByteArray::number(i)
                    + ";Form;;;\r\nTEL:" + forms[i].toUtf8() + "\r\nEND:VCARD\r\n";
            QVERIFY(profile.write("forms.vcf", cards));
            OSXAddressBookIntegration integration;
            for (qsizetype called = 0; called < forms.size(); ++called) {
                // A "tel:" address is a search term, not a number as typed.
                if (!PhoneNumbers::LooksLikeNumber(forms[called]))
                    continue;
                PhoneNumber a;
                if (util.Parse(forms[called].toStdString(), region, &a) != PhoneNumberUtil::NO_PARSING_ERROR
                    || !util.IsValidNumber(a))
                    continue;
                QSet<QString> found;
                for (const Contact &contact : integration.GetContactsBySearchTerm(forms[called], entry, "g").value_or(QList<Contact>()))
                    found.insert(contact.ContactStr());
                for (qsizetype stored = 0; stored < forms.size(); ++stored) {
                    PhoneNumber b;
                    if (stored == called
                        || util.Parse(forms[stored].toStdString(), region, &b) != PhoneNumberUtil::NO_PARSING_ERROR
                        || !util.IsValidNumber(b) || util.IsNumberMatch(a, b) != PhoneNumberUtil::EXACT_MATCH)
                        continue;
                    ++pairs;
                    if (!found.contains(QStringLiteral("Form %1").arg(stored)))
                        missed.append(QStringLiteral("%1: %2 finds no %3").arg(QString::fromStdString(region), forms[called], forms[stored]));
                    // What lets a look-up leave the term unread as a number when no other
                    // stored number ends as it does: every equal one holds all its digits
                    // or ends with its last four.
                    const QString calledDigits = OSXAddressBookIntegration::DigitsOfText(forms[called]);
                    const QString storedDigits = OSXAddressBookIntegration::DigitsOfText(forms[stored]);
                    if (!storedDigits.contains(calledDigits) && !storedDigits.endsWith(calledDigits.right(4)))
                        missed.append(QStringLiteral("%1: %2 and %3 end otherwise").arg(QString::fromStdString(region), forms[called], forms[stored]));
                }
            }
        }
        QVERIFY2(pairs > 5000, qPrintable(QString::number(pairs)));
        QVERIFY2(missed.isEmpty(), qPrintable(QString::number(missed.size()) + " missed, such as\n" + missed.mid(0, 20).join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestNumberForms)
#include "test_NumberForms.moc"

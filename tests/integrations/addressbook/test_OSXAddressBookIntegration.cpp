/*
 * Runs the vCard-backed address book integration through term searches, number look-ups, adding a
 * record, opening a person and its settings view. QtTest calls init() before each test function
 * and each data row, so every case starts with a fresh folder holding kCards and an enabled
 * preference. A test then changes the cards, the region or the preference and asks an integration
 * built without arguments, which reaches all of these through the profile's current Services. Most
 * results are compared as lists of display names, so the order of the people counts as well as who
 * is found.
 */
#include "integrations/addressbook/OSXAddressBookIntegration.h"

#include "core/ContactResultDelegate.h"
#include "integrations/addressbook/OSXAddressBookViewViewController.h"
#include "AddressBookProfile.h"
#include "tests/support/RecordingDelegate.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

namespace {

// The people the tests search, in one vCard 3.0 file plus a 2.1 one.
const QByteArray kCards = R"(BEGIN:VCARD
VERSION:3.0
UID:ann-lee
N:Lee;Ann;;;
ORG:Acme
TEL;TYPE=WORK:01632 960001
TEL;TYPE=CELL:07700 900555
EMAIL;TYPE=WORK:
EMAIL;TYPE=HOME:ann@example.com
ADR;TYPE=WORK:;;1 Foundry Lane;;;;
ADR;TYPE=HOME:;;;Brightwater;;;
END:VCARD
BEGIN:VCARD
VERSION:3.0
UID:acme-company
N:;;;;
ORG:Acme
TEL:+1 555 0100
END:VCARD
BEGIN:VCARD
VERSION:3.0
UID:bo
N:;Bo;;;
ORG:Bolt
END:VCARD
BEGIN:VCARD
VERSION:3.0
UID:five-phones
N:Five;Zed;;;
TEL:
TEL:111
TEL:
TEL:222
TEL:333
TEL:444
TEL:555
END:VCARD
BEGIN:VCARD
VERSION:3.0
UID:cy
N:Mail;Cy;;;
EMAIL:CY.Post@Example.ORG
END:VCARD
BEGIN:VCARD
VERSION:3.0
N:Ünal;Élodie;;;
TEL:+33 (0)1 55-50-10-04
END:VCARD
)";

// Gives an empty list both for a search that did not run (nullopt) and for one that found nobody;
// tests that need the difference check has_value() themselves.
QStringList names(const std::optional<QList<Contact>> &contacts)
{
    QStringList out;
    for (const Contact &contact : contacts.value_or(QList<Contact>()))
        out.append(contact.ContactStr());
    return out;
}

} // namespace

class TestOSXAddressBookIntegration : public QObject
{
    Q_OBJECT

private:
    // Owns the temporary folder and keeps its Services installed as the current ones while it
    // lives.
    std::unique_ptr<QelTest::AddressBookProfile> m_profile;
    std::shared_ptr<Services> m_services;
    const QString m_guid = QStringLiteral("guid-contacts");
    // The ID here must equal m_guid, the key under which enable() stores the preference.
    const QVariantMap m_entry{{"QelIntegrationName", "OS X Contacts"}, {"QelIntegrationID", "guid-contacts"}};

    QString folder() const { return m_profile->folder(); }
    // QVERIFY returns from this helper, not from the test that called it; a failed write is still
    // recorded as a failure of that test.
    void write(const QString &name, const QByteArray &bytes) const { QVERIFY(m_profile->write(name, bytes)); }
    void enable(bool enabled = true) const { m_profile->enable(m_guid, enabled); }

private slots:
    void init()
    {
        m_profile = std::make_unique<QelTest::AddressBookProfile>();
        m_services = m_profile->services;
        // Tests that bring their own cards write to this same file name, which replaces these
        // people instead of adding to them.
        write(QStringLiteral("people.vcf"), kCards);
        enable();
    }
    void cleanup()
    {
        // The test's own reference goes first, so that it does not keep the services alive beyond
        // the profile and the temporary folder they point to.
        m_services.reset();
        m_profile.reset();
    }

    void typeAnswers()
    {
        const OSXAddressBookIntegration integration;
        // Asked through the base class, so the answers checked are those a caller gets who knows
        // no more than the general integration type.
        const QelIntegration &base = integration;
        QCOMPARE(base.TypeIntegrationName(), QString("OS X Contacts"));
        QCOMPARE(base.TypeIntegrationIsAddressBook(), QString("YES"));
        QCOMPARE(base.TypeAddressbookIntegration(), true);
        QCOMPARE(base.TypeMultipleInstances(), false);
        QCOMPARE(base.TypeIsBeta(), false);
        QCOMPARE(base.TypeIntegrationVersion(), QString("2.4.0.0"));
        QVERIFY(!base.TypeIntegrationImage().isNull());
    }

    // One number, as people and exchanges write it: the digit rule's matches stay,
    // and a number that parses as the same valid number is found too.
    void numbersAsPeopleWriteThem_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("called");
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("found");
        QTest::newRow("international, as called") << "+49 40 123456" << "+4940123456" << "DE" << true;
        // 004940123456 is not part of the stored digits 4940123456, so this is found by reading
        // both as numbers, not by the digit rule.
        QTest::newRow("00 for the plus") << "+49 40 123456" << "004940123456" << "DE" << true;
        // In DE the leading 0 is the trunk prefix: 040123456 becomes +49 40 123456. As plain
        // digits it is no part of 4940123456, which is why the same call fails below in FR and
        // without a region.
        QTest::newRow("national with its trunk prefix") << "+49 40 123456" << "040123456" << "DE" << true;
        QTest::newRow("stored national, called international") << "040 123456" << "+49 40 123456" << "DE" << true;
        QTest::newRow("national, read in another region") << "+49 40 123456" << "040123456" << "FR" << false;
        QTest::newRow("national without any region") << "+49 40 123456" << "040123456" << "" << false;
        // The national digits agree but the country code does not: 4940123456 is neither part of
        // 4340123456 nor the same number.
        QTest::newRow("another country's same digits") << "+43 40 123456" << "+4940123456" << "DE" << false;
        QTest::newRow("a UK number from abroad") << "020 7123 4567" << "00442071234567" << "GB" << true;
        // Ofcom keeps 01632 960xxx for drama: no valid number, so only the digit rule.
        QTest::newRow("a drama number is no number") << "01632 960001" << "00441632960001" << "GB" << false;
        // The digit rule looks for the called digits inside the stored ones, not the other way
        // round: 0110 is longer than 110 and so cannot be in it.
        QTest::newRow("too short to be a number") << "110" << "0110" << "DE" << false;
        // 123456 is the tail of 4940123456, so the part is enough whatever the region makes of it.
        QTest::newRow("only the digit rule: a part of the number") << "+49 40 123456" << "123456" << "DE" << true;
        QTest::newRow("only the digit rule: no valid number at all") << "555-0199-77" << "0199" << "US" << true;
        // The extension's digit joins the rest, giving 49401234567, which does not contain
        // 040123456; and a number with an extension is not taken as equal to one without.
        QTest::newRow("an extension keeps the digit rule alone") << "+49 40 123456 ext. 7" << "040123456" << "DE" << false;
        // Forms that insert or drop digits before the subscriber number.
        QTest::newRow("AR: the mobile 15 of a national call") << "011 15-2345-6789" << "+54 9 11 2345-6789" << "AR" << true;
        QTest::newRow("AR: the 9 of an international one") << "+54 9 11 2345-6789" << "011 15-2345-6789" << "AR" << true;
        // Stored digits are 5215512345678 and called ones 525512345678: the inserted 1 breaks the
        // containment, so the match comes from reading both as one number.
        QTest::newRow("MX: the old mobile 1") << "+52 1 55 1234 5678" << "+52 55 1234 5678" << "MX" << true;
        QTest::newRow("MX: the old mobile prefix 044") << "+52 55 1234 5678" << "044 55 1234 5678" << "MX" << true;
        QTest::newRow("00 without a region is the international prefix") << "+44 20 7946 0123" << "0044 20 7946 0123" << "" << true;
        // The international prefix in the US is 011, so 0044 is not read as +44 there, while
        // without a region the row above accepts it.
        QTest::newRow("00 in a region whose prefix it is not") << "+44 20 7946 0123" << "0044 20 7946 0123" << "US" << false;
    }
    void numbersAsPeopleWriteThem()
    {
        QFETCH(QString, stored);
        QFETCH(QString, called);
        QFETCH(QString, region);
        QFETCH(bool, found);
        // Replaces the people of kCards, so whoever is found can be nobody but this one card.
        write(QStringLiteral("people.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:one\r\nN:Number;One;;;\r\nTEL:" + stored.toUtf8()
                                                 + "\r\nEND:VCARD\r\n");
        m_services->config.numbersRegion = region;
        OSXAddressBookIntegration integration;
        // Both ways in, the term search and the look-up of a caller, must agree on each pair; the
        // second reports nobody as an empty name.
        QCOMPARE(!names(integration.GetContactsBySearchTerm(called, m_entry, m_guid)).isEmpty(), found);
        QCOMPARE(!integration.GetContactByNumber(called).isEmpty(), found);
    }

    // Names as people type them: folded case, marks or none, decomposed or composed
    // cards, and the card's own FN in another script.
    void namesAsPeopleTypeThem_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("found");
        const QByteArray dvorak = "N:Dvořák;Antonín;;;";
        // A term without marks matches letters with or without them. Once a term carries a mark,
        // its marks have to agree with the stored ones, as the next rows show.
        QTest::newRow("no marks typed") << dvorak << "dvorak" << true;
        QTest::newRow("the marks typed") << dvorak << "DVOŘÁK" << true;
        // The typed ř is right, but the plain a does not stand for á here because the term already
        // has a mark.
        QTest::newRow("other marks typed") << dvorak << "dvořak" << false;
        QTest::newRow("marks typed, none stored") << QByteArray("N:Dvorak;Antonin;;;") << "dvořák" << false;
        QTest::newRow("ß as ss") << QByteArray("N:Weiß;Eva;;;") << "weiss" << true;
        QTest::newRow("ss as ß") << QByteArray("N:Weiss;Eva;;;") << "WEIß" << true;
        QTest::newRow("umlaut left out") << QByteArray("N:Müller;Jörg;;;") << "muller" << true;
        // The bytes cc 88 are the UTF-8 form of U+0308, the combining diaeresis, so the card
        // spells ü as two characters while the term has it as one.
        QTest::newRow("a decomposed card, a composed term") << QByteArray("N:Mu\xcc\x88ller;Jo\xcc\x88rg;;;") << "Müller" << true;
        QTest::newRow("a composed card, a decomposed term") << QByteArray("N:Müller;Jörg;;;") << "Mu\u0308ller" << true;
        QTest::newRow("FN in another script") << QByteArray("N:Otsuka;Hiroshi;;;\r\nFN:大塚 博") << "大塚" << true;
        // The card stores Lee;Ann, but the text searched also holds the display name "Ann Lee", in
        // which "ann l" runs across the space.
        QTest::newRow("the display name, first name first") << QByteArray("N:Lee;Ann;;;") << "ann l" << true;
        const QByteArray soren = "N:Østergård;Søren;;;";
        // ø has no decomposition into o and a mark in Unicode, so removing combining marks alone
        // would not find this; the same holds for ł, đ and æ below.
        QTest::newRow("ø without its stroke") << soren << "soren ost" << true;
        QTest::newRow("å as a") << soren << "ostergard" << true;
        QTest::newRow("ø typed") << soren << "Søren" << true;
        // The counterpart of the row for "soren ost": a plain o finds ø, but a typed ø does not
        // find a plain o.
        QTest::newRow("ø typed finds only ø") << QByteArray("N:Sorensen;Soren;;;") << "søren" << false;
        QTest::newRow("ł as l") << QByteArray("N:Nowak;Łukasz;;;") << "lukasz" << true;
        QTest::newRow("đ as d") << QByteArray("N:Đorđević;Ana;;;") << "dordevic" << true;
        QTest::newRow("æ as ae") << QByteArray("N:Ærø;Ida;;;") << "aero" << true;
        const QByteArray obrien = "N:O'Brien;Liam;;;";
        QTest::newRow("apostrophe left out") << obrien << "obrien" << true;
        QTest::newRow("apostrophe typed") << obrien << "o'brien" << true;
        QTest::newRow("typographic apostrophe stored") << QByteArray("N:O’Brien;Liam;;;") << "o'brien" << true;
        QTest::newRow("typographic apostrophe typed") << obrien << "O’Brien" << true;
        const QByteArray hassan = "N:Al-Hassan;Omar;;;";
        // A stored hyphen can be typed, left out or replaced by a space; the last of these also
        // works the other way round, with the space on the card.
        QTest::newRow("hyphen left out") << hassan << "alhassan" << true;
        QTest::newRow("hyphen as a space") << hassan << "al hassan" << true;
        QTest::newRow("hyphen typed") << hassan << "al-hassan" << true;
        QTest::newRow("a space stored, a hyphen typed") << QByteArray("N:Al Hassan;Omar;;;") << "al-hassan" << true;
        QTest::newRow("no such name") << dvorak << "dvorsky" << false;
    }
    void namesAsPeopleTypeThem()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, term);
        QFETCH(bool, found);
        write(QStringLiteral("people.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:one\r\n" + card + "\r\nEND:VCARD\r\n");
        if (term.contains("\\u0308"))
            term.replace("\\u0308", QString(QChar(0x0308)));
        OSXAddressBookIntegration integration;
        const QStringList hits = names(integration.GetContactsBySearchTerm(term, m_entry, m_guid));
        QCOMPARE(!hits.isEmpty(), found);
        // The FN line makes the card findable by 大塚, yet the name handed back is built from N.
        if (card.contains("FN:"))
            QCOMPARE(hits, QStringList{"Hiroshi Otsuka"}); // the shown name stays the N's
    }

    void digitsOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digits");
        // The bracketed 0 is kept: the method collects digits and does not interpret them, so 44,
        // 0, 1632, 960 and 001 simply run together.
        QTest::newRow("punctuation and spaces") << "+44 (0)1632-960 001" << "4401632960001";
        // The Arabic-Indic three is dropped although Unicode counts it as a digit; ASCII digits
        // are what count here.
        QTest::newRow("letters and non-ASCII digits") << "ext. ٣4x5" << "45";
        QTest::newRow("none") << "Ann" << "";
        QTest::newRow("empty") << "" << "";
    }
    void digitsOfText()
    {
        QFETCH(QString, text);
        QFETCH(QString, digits);
        QCOMPARE(OSXAddressBookIntegration::DigitsOfText(text), digits);
    }

    void searchMatchesNameEmailOrNumber_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("lower-case last name") << "lee" << QStringList{"Ann Lee [Acme]"};
        // A card with no personal name is shown as its organisation in brackets, so the company
        // itself is found next to its employee, in the order of the file.
        QTest::newRow("organisation through the brackets") << "acme" << QStringList{"Ann Lee [Acme]", "[Acme]"};
        // Bo has no last name, and the separators on both sides of the gap remain, hence the two
        // spaces before the bracket.
        QTest::newRow("bracket itself") << "[b" << QStringList{"Bo  [Bolt]"};
        QTest::newRow("e-mail, any case") << "post@EXAMPLE.org" << QStringList{"Cy Mail"};
        QTest::newRow("Unicode upper case") << "ÉLODIE ÜN" << QStringList{"Élodie Ünal"};
        QTest::newRow("national number as stored") << "01632 960001" << QStringList{"Ann Lee [Acme]"};
        // 441632960001 is not contained in 01632960001, and the number is no valid one that could
        // be matched by meaning.
        QTest::newRow("international form misses the national one") << "+44 1632 960001" << QStringList{};
        QTest::newRow("last eight digits") << "32960001" << QStringList{"Ann Lee [Acme]"};
        // The term becomes 55501004, which lies inside 330155501004, so where either side puts its
        // punctuation does not matter.
        QTest::newRow("digits inside a number, any punctuation") << "(55) 50-10-04" << QStringList{"Élodie Ünal"};
        // 444 is this person's fourth number that is not empty. A result carries three numbers,
        // but the search looks at all of them.
        QTest::newRow("only a later phone matches") << "444" << QStringList{"Zed Five"};
        // In Élodie's number the three fives span a hyphen, 1 55-50, and Acme's come from +1 555
        // 0100. Bo and Cy have no phone and stay out.
        QTest::newRow("digits in several people") << "555" << QStringList{"Ann Lee [Acme]", "[Acme]", "Zed Five", "Élodie Ünal"};
        QTest::newRow("no digits, no name") << "xyz" << QStringList{};
        // Only a term written as a number is compared with the numbers.
        QTest::newRow("a word with a digit is no number") << "zzz9" << QStringList{};
        QTest::newRow("an address with digits is no number") << "nobody17@nowhere.invalid" << QStringList{};
        QTest::newRow("a partial number with a space") << "07700 900" << QStringList{"Ann Lee [Acme]"};
        QTest::newRow("a partial number with a slash") << "07700/900" << QStringList{"Ann Lee [Acme]"};
        QTest::newRow("empty term") << "" << QStringList{};
        QTest::newRow("line break never matches across a person's texts") << "lee\nann" << QStringList{};
        // A space finds every name that contains one. "[Acme]" has none, and the spaces in its
        // phone number do not count because numbers are compared by digits.
        QTest::newRow("white space only") << " " << QStringList{"Ann Lee [Acme]", "Bo  [Bolt]", "Zed Five", "Cy Mail", "Élodie Ünal"};
    }
    void searchMatchesNameEmailOrNumber()
    {
        QFETCH(QString, term);
        QFETCH(QStringList, expected);
        OSXAddressBookIntegration integration;
        QCOMPARE(names(integration.GetContactsBySearchTerm(term, m_entry, m_guid)), expected);
        // The same without the search key the address book keeps for each person.
        m_services->addressBook->setSearchKeyFunction(nullptr);
        QCOMPARE(names(integration.GetContactsBySearchTerm(term, m_entry, m_guid)), expected);
    }

    // Each term is asked twice of the same cards, first with the stored search keys and then
    // without them, and both passes must return the same people in the same order.
    void aLargeAddressBookFindsWhatTheWalkOverEveryPersonFinds()
    {
        // Enough people that the scans of the search texts run over many blocks, with
        // matches at every offset of a block, at the start and the end of the texts.
        QByteArray cards;
        for (int i = 0; i < 400; ++i) {
            // The multiplication scatters the numbers over up to five digits. Person 1 gets 7919,
            // which the terms 07919 and +46 (8) 7919-1 are made to hit.
            const QByteArray n = QByteArray::number(i * 7919 % 100000);
            cards += "BEGIN:VCARD\nVERSION:3.0\nUID:p" + QByteArray::number(i) + "\nN:Näslund" + QByteArray::number(i % 37)
                + ";Ann" + QByteArray(i % 5, 'e') + ";;;\n";
            // Every third person has no phone, and below every fourth has an e-mail address, so
            // the lengths of the texts vary from person to person.
            if (i % 3)
                cards += "TEL:+46 (8) " + n + "-" + QByteArray::number(i) + "\nTEL:0" + n + "\n";
            if (i % 4 == 0)
                cards += "EMAIL:ann" + QByteArray::number(i) + "@Example.SE\n";
            cards += "END:VCARD\n";
        }
        write(QStringLiteral("people.vcf"), cards);
        const QStringList terms{"0", "46", "8 4", "99", "07919", "+46 (8) 7919-1", "23", "ann", "annee", "näslund3",
                                "NÄSLUND36", "SE", "@example.se", "anneeee näslund", "lund1 ann", "e", "ä", " ", "p1", "zzz"};
        // The answers are collected before the key function is removed, since that changes the
        // address book for all later searches.
        OSXAddressBookIntegration integration;
        QList<QStringList> indexed;
        QStringList numbers;
        for (const QString &term : terms) {
            indexed.append(names(integration.GetContactsBySearchTerm(term, m_entry, m_guid)));
            numbers.append(integration.GetContactByNumber(term));
        }
        m_services->addressBook->setSearchKeyFunction(nullptr);
        for (qsizetype i = 0; i < terms.size(); ++i) {
            QCOMPARE(names(integration.GetContactsBySearchTerm(terms[i], m_entry, m_guid)), indexed[i]);
            QCOMPARE(integration.GetContactByNumber(terms[i]), numbers[i]);
        }
        // Two passes that went wrong in the same way would still agree, so a few results are also
        // held against what the cards themselves imply.
        QCOMPARE(indexed[terms.indexOf("zzz")], QStringList());
        // 266 of the 400 people have a phone, and each of those has a number beginning with +46.
        QVERIFY(indexed[terms.indexOf("46")].size() > 200);
        const QStringList named = indexed[terms.indexOf("anneeee näslund")];
        // Four e's are added where i % 5 is 4: persons 4, 9 and so on up to 399, which makes 80.
        // The last one's name ends in 399 % 37 = 29.
        QCOMPARE(named.size(), 80); // every fifth person
        QCOMPARE(named.first(), QString("Anneeee Näslund4"));
        QCOMPARE(named.last(), QString("Anneeee Näslund29")); // person 399, the last
    }

    void contactFields()
    {
        OSXAddressBookIntegration integration;
        const std::optional<QList<Contact>> found = integration.GetContactsBySearchTerm("acme", m_entry, m_guid);
        QVERIFY(found.has_value());
        QCOMPARE(found->size(), 2);
        const Contact &ann = found->at(0);
        QCOMPARE(ann.storedID(), m_guid);
        QCOMPARE(ann.ContactStr(), QString("Ann Lee [Acme]"));
        // The company keeps the brackets it has in the display name.
        QCOMPARE(ann.Company(), QString("[Acme]"));
        QCOMPARE(ann.Email(), QString("ann@example.com")); // the first that is not empty
        QCOMPARE(ann.Town(), QString("Brightwater"));      // the first address with a city
        QCOMPARE(ann.ForeignID(), QString("ann-lee"));
        QCOMPARE(ann.ForeignKey(), QString("OS X Contacts"));
        QCOMPARE(ann.INTERNALIntegrationUUID(), m_guid);
        // Compares addresses: the contact must point back at the very integration that was asked,
        // not at another of the same type.
        QCOMPARE(ann.INTERNALIntegrationFoundIn(), &integration);
        QCOMPARE(ann.TelephoneNumberOne(), QString("01632 960001"));
        QCOMPARE(ann.TelephoneNumberTwo(), QString("07700 900555"));
        QCOMPARE(ann.TelephoneNumberThree(), QString(""));
        // QString compares a null string equal to an empty one, so the line above would accept
        // both; this one demands an empty string that is not null.
        QVERIFY(!ann.TelephoneNumberThree().isNull());
        for (const QString &empty : {ann.Street(), ann.PostalCode(), ann.WebAddress()}) {
            QCOMPARE(empty, QString(""));
            QVERIFY(!empty.isNull());
        }
        const Contact &company = found->at(1);
        QCOMPARE(company.ContactStr(), QString("[Acme]"));
        QCOMPARE(company.Email(), QString(""));
        QCOMPARE(company.Town(), QString(""));

        const QList<Contact> five = integration.GetContactsBySearchTerm("zed", m_entry, m_guid).value();
        QCOMPARE(five.size(), 1);
        // Empty TEL lines do not use up a place: the card lists "", 111, "", 222, 333, 444, 555,
        // and the first three that hold text are taken.
        QCOMPARE(QStringList({five[0].TelephoneNumberOne(), five[0].TelephoneNumberTwo(), five[0].TelephoneNumberThree()}),
                 QStringList({"111", "222", "333"}));
    }

    void everyContactCarriesTheGuidAndItsOwnForeignId()
    {
        OSXAddressBookIntegration integration;
        // A single space matches five of the six people, everyone whose display name has a space
        // in it.
        const QList<Contact> all = integration.GetContactsBySearchTerm(" ", m_entry, m_guid).value();
        QCOMPARE(all.size(), 5);
        QSet<QString> foreignIds;
        for (const Contact &contact : all) {
            QCOMPARE(contact.ID(), m_guid);
            // Élodie's card has no UID line, so for her the address book has to supply an
            // identifier.
            QVERIFY(!contact.ForeignID().isEmpty());
            foreignIds.insert(contact.ForeignID());
        }
        // A set drops duplicates, so equal sizes mean that no two people share an identifier.
        QCOMPARE(foreignIds.size(), all.size());
    }

    void searchesNothingWhenItCannot()
    {
        OSXAddressBookIntegration integration;
        enable(false);
        // No value means that no search took place, which callers can tell apart from a search
        // that found nobody.
        QVERIFY(!integration.GetContactsBySearchTerm("lee", m_entry, m_guid).has_value());
        // A missing preference counts as not enabled, just like one that says false.
        m_services->preferences->remove(m_guid);
        QVERIFY(!integration.GetContactsBySearchTerm("lee", m_entry, m_guid).has_value());
        // Enabled again, so that the missing folder is the one remaining reason for the next
        // refusal.
        enable();
        QVERIFY(QDir(folder()).removeRecursively());
        QVERIFY(!integration.GetContactsBySearchTerm("lee", m_entry, m_guid).has_value());
        QVERIFY(QDir().mkpath(folder()));
        const std::optional<QList<Contact>> none = integration.GetContactsBySearchTerm("lee", m_entry, m_guid);
        QVERIFY(none.has_value()); // a readable folder without cards: nobody, not nothing
        QCOMPARE(none->size(), 0);
    }

    void asynchronousSearchDeliversOnce()
    {
        OSXAddressBookIntegration integration;
        QelTest::RecordingDelegate delegate;
        integration.AsyncGetContactsBySearchTerm("32960001", m_entry, m_guid, "request-1", &delegate);
        // The second request meets a disabled integration. It must still be answered, with no
        // value, or its requester would wait for a delivery that does not come.
        enable(false);
        integration.AsyncGetContactsBySearchTerm("32960001", m_entry, m_guid, "request-2", &delegate);
        const QList<QelTest::RecordingDelegate::Delivery> deliveries = delegate.taken();
        // One delivery for each request, in the order asked; the identifier passed in comes back
        // so that a receiver can match answer to question.
        QCOMPARE(deliveries.size(), 2);
        QCOMPARE(names(deliveries[0].contacts), QStringList{"Ann Lee [Acme]"});
        QCOMPARE(deliveries[0].identifier, QString("request-1"));
        QCOMPARE(deliveries[0].source, QString("OS X Contacts"));
        QCOMPARE(deliveries[0].integrationUUID, m_guid);
        QVERIFY(!deliveries[1].contacts.has_value());
        QCOMPARE(deliveries[1].identifier, QString("request-2"));
    }

    void nextSearchSeesAChangedFile()
    {
        // One integration is kept through all the changes below, so anything it or the address
        // book remembers from an earlier search has to be renewed.
        OSXAddressBookIntegration integration;
        QCOMPARE(names(integration.GetContactsBySearchTerm("kim", m_entry, m_guid)), QStringList{});
        write(QStringLiteral("new.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kim;Lou;;;\r\nEND:VCARD\r\n");
        QCOMPARE(names(integration.GetContactsBySearchTerm("kim", m_entry, m_guid)), QStringList{"Lou Kim"});
        // The new name still contains "kim", so people remembered from the previous file would
        // show up as "Lou Kim" instead of an empty result.
        write(QStringLiteral("new.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kimball;Lou;;;\r\nEND:VCARD\r\n");
        QCOMPARE(names(integration.GetContactsBySearchTerm("kim", m_entry, m_guid)), QStringList{"Lou Kimball"});
        QVERIFY(QFile::remove(folder() + "/new.vcf"));
        QCOMPARE(names(integration.GetContactsBySearchTerm("kim", m_entry, m_guid)), QStringList{});
    }

    void contactByNumber_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("national number") << "01632960001" << "Ann Lee [Acme]";
        // The space is dropped, and 900555 is the end of Ann's second number, 07700 900555; the
        // look-up does not stop at the first phone.
        QTest::newRow("last eight digits of a later phone") << "90055 5" << "Ann Lee [Acme]";
        // Four people have 555 in a number; the look-up returns one name, that of the first card
        // in the file.
        QTest::newRow("first match in address-book order") << "555" << "Ann Lee [Acme]";
        QTest::newRow("nobody") << "999999" << "";
        // A text without digits names nobody. An empty digit string is contained in every number,
        // so it must not be compared as one.
        QTest::newRow("no digits") << "Ann" << "";
    }
    void contactByNumber()
    {
        QFETCH(QString, number);
        QFETCH(QString, expected);
        // Unlike the term search, the look-up by number answers even when the preference is off.
        enable(false); // not asked
        OSXAddressBookIntegration integration;
        const QString name = integration.GetContactByNumber(number);
        QCOMPARE(name, expected);
        QVERIFY(!name.isNull());
    }

    void contactByNumberWithoutAddressBookIsUnknown()
    {
        QVERIFY(QDir(folder()).removeRecursively());
        OSXAddressBookIntegration integration;
        // An address book that cannot be read gives this fixed text, while a readable one without
        // a match gives an empty name.
        QCOMPARE(integration.GetContactByNumber("01632960001"), QString("(Unknown)"));
    }

    void addNewRecordReadsBackThroughAFreshAddressBook()
    {
        OSXAddressBookIntegration integration;
        Contact contact;
        // The name is divided at its first space: "Mary" becomes the first name and "Ann Smith"
        // the last.
        contact.setContactStr("Mary Ann Smith");
        contact.setCompany("Globex");
        contact.setStreet("1 Long Road");
        contact.setTown("Springvale");
        // A null field is not written at all, whereas the empty second number below is written as
        // an empty entry and keeps its label.
        contact.setPostalCode(QString()); // unset: left out
        contact.setTelephoneNumberOne("+1 555 0100");
        contact.setTelephoneNumberTwo(""); // empty: stored empty
        contact.setTelephoneNumberThree("555 0102");
        contact.setEmail("mary@example.com");
        contact.setWebAddress("https://mary.example");
        const QStringList before = QDir(folder()).entryList(QDir::Files);
        integration.AddNewRecord(contact);
        // The new person gets a file of its own; people.vcf is not extended.
        QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), before.size() + 1);

        // A separate address book reads the folder from disk, so this checks what was written and
        // not what the first one still has in memory. The local variable keeps the list alive
        // while the iterator points into it.
        const AddressBook::People people = AddressBook(folder()).people();
        const auto it = std::find_if(people->cbegin(), people->cend(),
                                     [](const AddressBookPerson &p) { return p.firstName() == "Mary"; });
        QVERIFY(it != people->cend());
        QCOMPARE(it->lastName(), QString("Ann Smith"));
        QCOMPARE(it->organization(), QString("Globex"));
        using Text = AddressBookPerson::TextMultiValue;
        // The three numbers are labelled work, home and main by position, and the empty one still
        // holds the second place.
        QCOMPARE(it->phones(), std::optional<Text>(Text{{"work", "+1 555 0100"}, {"home", ""}, {"main", "555 0102"}}));
        QCOMPARE(it->emails(), std::optional<Text>(Text{{"work", "mary@example.com"}}));
        QCOMPARE(it->urls(), std::optional<Text>(Text{{"home page", "https://mary.example"}}));
        QCOMPARE(it->addresses()->size(), 1);
        QCOMPARE(it->addresses()->at(0).label, QString("home"));
        // There is no key for the unset postal code. The outer parentheses are needed because the
        // macro would otherwise split its arguments at the commas inside the braces.
        QCOMPARE(it->addresses()->at(0).value, (QVariantMap{{"Street", "1 Long Road"}, {"City", "Springvale"}}));

        // And the next search finds the new person.
        QCOMPARE(names(integration.GetContactsBySearchTerm("mary", m_entry, m_guid)), QStringList{"Mary Ann Smith [Globex]"});
    }

    void addNewRecordWithOneWordLeavesTheLastNameEmpty()
    {
        OSXAddressBookIntegration integration;
        Contact contact;
        contact.setContactStr("Cher");
        integration.AddNewRecord(contact);
        // Without a space the whole name is the first name, and the empty last name leaves no
        // trailing space in what is shown.
        QCOMPARE(names(integration.GetContactsBySearchTerm("cher", m_entry, m_guid)), QStringList{"Cher"});
    }

    void popOpensTheAddressBookUrl_data()
    {
        QTest::addColumn<QString>("foreignId");
        QTest::addColumn<QString>("url");
        // A lower-case UUID is a valid host name and survives unchanged in that position, so it
        // follows the two slashes directly.
        QTest::newRow("UUID as the library writes it")
            << "6f1b0c3e-0a51-4c7e-9d0e-2b1f5a7c0001" << "addressbook://6f1b0c3e-0a51-4c7e-9d0e-2b1f5a7c0001";
        // As a host this would be lower-cased and the colon taken for the start of a port, so the
        // identifier goes into the path, after a third slash.
        QTest::newRow("upper case and a colon") << "ABC-123:ABPerson" << "addressbook:///ABC-123:ABPerson";
        // Left bare, ? would start a query and # a fragment, cutting the identifier short; the %
        // is encoded too so that %e is not taken for an escape.
        QTest::newRow("characters that would end the URL") << "a b?c#d%e" << "addressbook:///a%20b%3Fc%23d%25e";
        QTest::newRow("URN") << "urn:uuid:ab/1" << "addressbook:///urn:uuid:ab/1";
    }
    void popOpensTheAddressBookUrl()
    {
        QFETCH(QString, foreignId);
        QFETCH(QString, url);
        OSXAddressBookIntegration integration;
        Contact contact;
        contact.setForeignID(foreignId);
        integration.PopContact(contact, "ignored");
        QCOMPARE(m_profile->opened().size(), 1);
        const QUrl opened = m_profile->opened().first();
        QCOMPARE(QString::fromUtf8(opened.toEncoded()), url);
        // Reads the identifier back as a receiver of the URL would: from the host if there is one,
        // otherwise from the decoded path without its leading slash.
        const QString id = opened.host().isEmpty() ? opened.path(QUrl::FullyDecoded).mid(1) : opened.host();
        QCOMPARE(id, foreignId);
    }

    void settingsViewIsItsOwn()
    {
        OSXAddressBookIntegration integration;
        const std::unique_ptr<QelIntegrationViewController> view = integration.GetSettingsView(m_guid, false);
        // The result is held by its base type, so the cast checks which view was really made; it
        // also fails if none was returned.
        QVERIFY(dynamic_cast<OSXAddressBookViewViewController *>(view.get()) != nullptr);
    }
};

QTEST_MAIN(TestOSXAddressBookIntegration)
#include "test_OSXAddressBookIntegration.moc"

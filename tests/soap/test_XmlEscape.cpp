/*
 * Checks the escaping of text placed between XML tags, first against a fixed expected string and
 * then by parsing the result. The second step catches output that matches its row but is not
 * well-formed.
 */
#include "soap/SOAPElement.h"
#include "soap/XmlEscape.h"

#include <QTest>

using namespace Qel;

class TestXmlEscape : public QObject
{
    Q_OBJECT

private slots:
    void characterData_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Ann Lee" << "Ann Lee";
        // The input is taken as plain text, so an existing "&amp;" is not recognised as escaped
        // and its ampersand is escaped again.
        QTest::newRow("markup") << "<a href=\"x\">&amp;</a>" << "&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt;";
        // XML forbids "]]>" in character data, which is why ">" is escaped too.
        QTest::newRow("a CDATA end") << "]]>" << "]]&gt;";
        QTest::newRow("quotes stay") << "O'Brien \"Jr\"" << "O'Brien \"Jr\"";
        // The literals are split because "\x01b" would be read as one longer hexadecimal escape.
        QTest::newRow("controls XML cannot carry are left out") << QString("a\x01" "b\x1b" "c\td\ne")
                                                               << QString("abc\td\ne");
        // U+1F600 is a valid pair of UTF-16 units and stays whole; 0xD800 without its partner is
        // removed.
        QTest::newRow("non-BMP kept, lone surrogate dropped")
            << QString::fromUtf16(u"\U0001F600x\xD800y") << QString::fromUtf16(u"\U0001F600xy");
    }
    void characterData()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(EscapeXmlCharacterData(text), escaped);
        // Between tags it always reads back as the text it stood for, less what XML cannot hold.
        SOAPError error;
        const XmlDocPtr doc = parseXmlDocument(("<v>" + EscapeXmlCharacterData(text) + "</v>").toUtf8(), error);
        QVERIFY2(doc, qPrintable(error.description()));
        // The ampersand is undone last. Done first, "&amp;lt;" would become "&lt;" and then
        // wrongly "<".
        QCOMPARE(SOAPElement::documentElement(doc).textContent(), QString(escaped).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&"));
    }
};

QTEST_GUILESS_MAIN(TestXmlEscape)
#include "test_XmlEscape.moc"

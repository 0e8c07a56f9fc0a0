/*
 * Exercises the SOAP layer in both directions: parsing XML into a document, finding the envelope
 * and its message element, reading values by XPath, and writing a request that is parsed again.
 * The reading tests share one constant record, wrapped in a fresh Probe for each run, so no state
 * passes between them. Throughout, a distinction is kept between a value that is absent, which
 * leaves the error unset, and a path or document that cannot be processed, which sets it.
 */
#include "core/NonImplementationException.h"
#include "soap/SOAPDeserializer.h"
#include "soap/SOAPEntity.h"
#include "soap/SOAPEnvelope.h"

#include <QTest>

#include <limits>

using namespace Qel;

namespace {

// A record that reads nothing by itself, so a test can call the readers on it.
class Probe : public SOAPEntity
{
public:
    // The base version throws NonImplementationException, so a Probe needs its own. It reports
    // success without touching the element, which leaves the reading to the test.
    bool deserializeWithError(SOAPError &) override { return true; }
};

// A request using every writer once.
class AllWriters : public SOAPEntity
{
public:
    QString text;
    bool serializeToParent(XmlNode *parent, SOAPError &) const override
    {
        // The order of these calls is the order of the child elements, and
        // writersEscapeAndReadBack() compares against exactly that sequence.
        addStringChildTo(parent, QStringLiteral("text"), text);
        addStringChildTo(parent, QStringLiteral("unset"), QString());
        addIntegerChildTo(parent, QStringLiteral("negative"), -42);
        addStringArrayChildTo(parent, QStringLiteral("none"), {});
        return true;
    }
};

// A probe over the root element of `xml`.
std::shared_ptr<Probe> probeOver(const QByteArray &xml)
{
    // This error is dropped on return, so callers see a failed parse only as a null pointer.
    SOAPError error;
    const XmlDocPtr doc = parseXmlDocument(xml, error);
    if (!doc)
        return nullptr;
    auto probe = std::make_shared<Probe>();
    // The local doc goes out of scope on return while tests go on reading, so they depend on the
    // probe's element keeping the document alive.
    probe->deserialize(SOAPElement::documentElement(doc), error);
    return probe;
}

// Several tables point into this record, so changing an element can affect more than one test:
// "twice", for instance, serves the string, integer and list reads.
const QByteArray record = "<record>"
                          "<name>Anna</name><empty></empty><spaced> </spaced>"
                          "<twice>a</twice><twice>b</twice>"
                          "<mixed>x<b>y</b>z</mixed>"
                          "<ns:other xmlns:ns=\"urn:other\">in a namespace</ns:other>"
                          "<i1>42</i1><i2>  -7</i2><i3>12abc</i3><i4>abc</i4><i5>+3</i5>"
                          "<i6>99999999999999999999</i6><i7>-99999999999999999999</i7><i8></i8>"
                          "<list><item>a</item><!-- a comment is no entry --><item>b &amp; c</item></list>"
                          "<emptyList/>"
                          "</record>";

} // namespace

class TestSOAPEntity : public QObject
{
    Q_OBJECT

private slots:
    void stringReads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // null: nothing
        QTest::newRow("present") << "./name" << "Anna";
        // An element that is there but empty gives an empty string that is not null, unlike the
        // absent one below.
        QTest::newRow("present and empty") << "./empty" << "";
        QTest::newRow("whitespace-only text kept") << "./spaced" << " ";
        // An ambiguous path yields null rather than the first match, "a".
        QTest::newRow("two matches give nothing") << "./twice" << QString();
        QTest::newRow("absent") << "./missing" << QString();
        // The text before, inside and after the nested element is joined in document order: x, y,
        // z.
        QTest::newRow("all descendant text") << "./mixed" << "xyz";
        // In XPath 1.0 a name without a prefix matches only elements in no namespace, and this one
        // belongs to urn:other.
        QTest::newRow("element in a namespace is not matched") << "./other" << QString();
    }
    void stringReads()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto probe = probeOver(record);
        QVERIFY(probe);
        SOAPError error;
        const QString value = probe->readStringValueForXPath(path, error);
        // QString compares null and empty as equal, so the next check alone could not tell an
        // absent element from an empty one.
        QCOMPARE(value.isNull(), expected.isNull());
        QCOMPARE(value, expected);
        // Neither a missing nor a doubled element counts as an error.
        QVERIFY(!error.hasError());
    }

    void integerReads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("digits") << "./i1" << qint64(42);
        QTest::newRow("leading whitespace and minus") << "./i2" << qint64(-7);
        // Reading stops at the first character that is not a digit, so "12abc" gives 12, while
        // "abc" below stops at once and gives 0.
        QTest::newRow("digits followed by letters") << "./i3" << qint64(12);
        QTest::newRow("no digits") << "./i4" << qint64(0);
        QTest::newRow("plus sign") << "./i5" << qint64(3);
        // Twenty nines exceed the largest qint64, 9223372036854775807, and the result is clamped
        // to it instead of wrapping round.
        QTest::newRow("too large saturates") << "./i6" << std::numeric_limits<qint64>::max();
        QTest::newRow("too small saturates") << "./i7" << std::numeric_limits<qint64>::min();
        QTest::newRow("empty") << "./i8" << qint64(0);
        QTest::newRow("absent") << "./missing" << qint64(0);
        // Nothing readable gives 0, so a caller cannot tell an absent or doubled element from one
        // that holds 0.
        QTest::newRow("two matches") << "./twice" << qint64(0);
    }
    void integerReads()
    {
        QFETCH(QString, path);
        QFETCH(qint64, expected);
        const auto probe = probeOver(record);
        SOAPError error;
        QCOMPARE(probe->readIntegerValueForXPath(path, error), expected);
        QVERIFY(!error.hasError());
    }

    void pathThatCannotBeEvaluatedSetsTheError_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("syntax error") << "./[";
        // A valid expression, but it evaluates to a number and so has no element to return.
        QTest::newRow("not a node set") << "count(./name)";
    }
    void pathThatCannotBeEvaluatedSetsTheError()
    {
        QFETCH(QString, path);
        const auto probe = probeOver(record);
        SOAPError error;
        QVERIFY(!probe->readOneElementForXPath(path, error));
        QVERIFY(error.hasError());
        QVERIFY(!error.description().isEmpty());
    }

    void lists()
    {
        const auto probe = probeOver(record);
        SOAPError error;
        // The comment between the two items adds no entry, and the entity in the second is already
        // decoded to "&".
        QCOMPARE(probe->readStringArrayForXPath(QStringLiteral("./list"), error), (QStringList{"a", "b & c"}));
        // An element without items gives a list that is present and empty. A missing or doubled
        // element gives no list at all, as the two checks after this show.
        const auto empty = probe->readStringArrayForXPath(QStringLiteral("./emptyList"), error);
        QVERIFY(empty && empty->isEmpty());
        QVERIFY(!probe->readStringArrayForXPath(QStringLiteral("./missing"), error));
        QVERIFY(!probe->readStringArrayForXPath(QStringLiteral("./twice"), error));

        // Builds one Probe for each item element. The entries hold their own element, so they can
        // be examined one by one afterwards.
        const SOAPEntityList<Probe> entries = probe->readArray<Probe>(QStringLiteral("./list"), error);
        QVERIFY(entries && entries->size() == 2);
        QCOMPARE(entries->at(1)->element().qualifiedName(), QStringLiteral("item"));
        QCOMPARE(entries->at(1)->element().textContent(), QStringLiteral("b & c"));
        QVERIFY(!probe->readArray<Probe>(QStringLiteral("./missing"), error));
        QVERIFY(!probe->readEntity<Probe>(QStringLiteral("./missing"), error));
        // The same error object went through all the reads above, so this shows that none of them
        // set it.
        QVERIFY(!error.hasError());
    }

    void envelopes_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("isEnvelope");
        QTest::addColumn<int>("bodyChildren");
        QTest::newRow("SOAP-ENV prefixes")
            << QByteArray("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<SOAP-ENV:Body><ns1:x xmlns:ns1=\"urn:x\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>")
            << true << 1;
        // Neither the prefix nor the namespace address has to be the SOAP one; the local names
        // Envelope and Body decide. A Header before the Body does not get in the way.
        QTest::newRow("other prefix and namespace, Header first")
            << QByteArray("<s:Envelope xmlns:s=\"urn:whatever\"><s:Header/><s:Body><x/></s:Body></s:Envelope>")
            << true << 1;
        QTest::newRow("no prefix, empty Body") << QByteArray("<Envelope><Body/></Envelope>") << true << 0;
        // The line breaks and indents are text nodes in the parsed tree, and bodyChildren() must
        // not count them: one element, so 1.
        QTest::newRow("line breaks around the single element")
            << QByteArray("<Envelope>\n  <Body>\n    <x/>\n  </Body>\n</Envelope>\n") << true << 1;
        // Still an envelope, but with two candidates there is no single message element.
        QTest::newRow("two elements in Body") << QByteArray("<Envelope><Body><x/><y/></Body></Envelope>") << true << 2;
        QTest::newRow("root is not an Envelope") << QByteArray("<Body><x/></Body>") << false << 0;
        QTest::newRow("no Body") << QByteArray("<Envelope><Header/></Envelope>") << false << 0;
        // Body has to be a direct child of Envelope; one nested deeper is not searched for.
        QTest::newRow("Body below another child") << QByteArray("<Envelope><Header><Body/></Header></Envelope>")
                                                  << false << 0;
    }
    void envelopes()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, isEnvelope);
        QFETCH(int, bodyChildren);
        SOAPError error;
        const XmlDocPtr doc = parseXmlDocument(xml, error);
        // All rows are well-formed XML, the rejected ones included, so a parse failure here is not
        // the outcome under test.
        QVERIFY2(doc, qPrintable(error.description()));
        const std::optional<SOAPEnvelope> envelope = SOAPEnvelope::envelopeFromDocument(doc);
        QCOMPARE(envelope.has_value(), isEnvelope);
        // The count is checked only for envelopes; the 0 in the other rows just fills the column.
        if (envelope) {
            QCOMPARE(envelope->bodyChildren().size(), bodyChildren);
            // A message element exists for exactly one child: a count of 0 or 2 gives none.
            QCOMPARE(SOAPDeserializer::getMessageElement(*envelope).has_value(), bodyChildren == 1);
        }
    }

    void parserRefuses_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("not well-formed") << QByteArray("<a><b></a>") << "tag";
        QTest::newRow("empty answer") << QByteArray() << "empty";
        // If this were accepted, &a; would be replaced by "expanded". The parser turns down the
        // document type declaration itself, so the entity's content does not matter.
        QTest::newRow("internal entity declaration")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE Envelope [<!ENTITY a \"expanded\">]>"
                          "<Envelope><Body><r>&a;</r></Body></Envelope>")
            << "document type";
        // Here the declaration only refers to a DTD elsewhere, and it has to be refused with the
        // same message.
        QTest::newRow("external DTD")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE Envelope SYSTEM \"http://127.0.0.1:9/x.dtd\">"
                          "<Envelope><Body/></Envelope>")
            << "document type";
    }
    void parserRefuses()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, errorPart);
        SOAPError error;
        QVERIFY(!parseXmlDocument(xml, error));
        QVERIFY2(error.description().contains(errorPart, Qt::CaseInsensitive), qPrintable(error.description()));
    }

    void writersEscapeAndReadBack()
    {
        AllWriters message;
        // Covers the markup characters, quotes and one letter outside ASCII, given as its two
        // UTF-8 bytes.
        message.text = QString::fromUtf8("a <b> & \"c\" \xc3\xa4");
        SOAPError error;
        XmlNodePtr element = message.serializeWithName(QStringLiteral("method"), error);
        QVERIFY(element);
        SOAPEnvelope envelope;
        // The envelope takes ownership of the element, so the pointer must not be used after this.
        envelope.addToBody(std::move(element));
        const QByteArray xml = envelope.XMLData();
        // Quotes stay as they are in text, and the non-ASCII letter is written as raw UTF-8 rather
        // than as a character reference. The null string becomes an empty element, and the empty
        // array still states its type and a length of 0.
        QVERIFY2(xml.contains("<method><text>a &lt;b&gt; &amp; \"c\" \xc3\xa4</text><unset/><negative>-42</negative>"
                              "<none xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:string[0]\"/></method>"),
                 xml.constData());

        // The way back takes the steps of a real answer: parse, find the envelope, take its single
        // body element, read by path. Comparing with the original text shows that escaping loses
        // nothing.
        const XmlDocPtr doc = parseXmlDocument(xml, error);
        const std::optional<SOAPEnvelope> parsed = SOAPEnvelope::envelopeFromDocument(doc);
        QVERIFY(parsed);
        Probe probe;
        QVERIFY(probe.deserialize(*SOAPDeserializer::getMessageElement(*parsed), error));
        QCOMPARE(probe.readStringValueForXPath(QStringLiteral("./text"), error), message.text);
    }

    void baseOperationsAreNotImplemented()
    {
        // The base class can be created on its own because these operations are not pure virtual.
        // A subclass overrides the direction it needs, and using the other one throws.
        SOAPEntity entity;
        SOAPError error;
        QVERIFY_THROWS_EXCEPTION(NonImplementationException, entity.deserializeWithError(error));
        QVERIFY_THROWS_EXCEPTION(NonImplementationException, entity.serializeWithName(QStringLiteral("x"), error));
    }
};

QTEST_GUILESS_MAIN(TestSOAPEntity)
#include "test_SOAPEntity.moc"

/*
 * Runs four text helpers against tables of inputs and exact expected outputs. For each helper a
 * slot ending in _data fills the table, and Qt Test then calls the slot of the same name once per
 * row, where QFETCH reads the columns by name and type. The rows share no state, so their order is
 * free.
 */
#include "core/StringHelpers.h"

#include <QTest>

using namespace Qel;

using StringMap = QMap<QString, QString>;
// Lets the test table carry this type as a column. The alias keeps the comma inside QMap<QString,
// QString> out of the macro, which would read it as two arguments.
Q_DECLARE_METATYPE(std::optional<StringMap>)

class TestStringHelpers : public QObject
{
    Q_OBJECT

private slots:
    void md5_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // RFC 1321, appendix A.5
        QTest::newRow("rfc1321 empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("rfc1321 a") << "a" << "0cc175b9c0f1b6a831c399e269772661";
        QTest::newRow("rfc1321 abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("rfc1321 message digest") << "message digest" << "f96b697d7cb7938d525a2f31aaf161d0";
        QTest::newRow("rfc1321 alphabet") << "abcdefghijklmnopqrstuvwxyz" << "c3fcd3d76192e4007dfb496cca67e13b";
        QTest::newRow("rfc1321 alphanumerics")
            << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
            << "d174ab98d277d9f5a5611c2c9f419d9f";
        QTest::newRow("rfc1321 digits")
            << "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
            << "57edf4a22be3c955ac49da2e2107b67a";
        // "Passwörd" as UTF-8 bytes 50 61 73 73 77 c3 b6 72 64 (digest from an independent MD5)
        QTest::newRow("non-ASCII through UTF-8") << QString::fromUtf8("Passw\xc3\xb6rd") << "27c47bb451454a2cc9909c5ca54bc758";
        // The explicit length of 7 keeps the zero and what follows it in the string; without it
        // the conversion itself would stop at the zero and MD5 would not be put to the test. The
        // digest is that of plain abc.
        QTest::newRow("stops at U+0000") << QString::fromUtf16(u"abc\u0000def", 7) << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("leading U+0000 is empty") << QString::fromUtf16(u"\u0000abc", 4) << "d41d8cd98f00b204e9800998ecf8427e";
    }
    void md5()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(MD5(text), digest);
        QCOMPARE(MD5(text).size(), 32);
    }

    void dictionaryFromQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<StringMap>>("expected");
        QTest::newRow("token answer")
            << "oauth_token=abc&oauth_token_secret=def"
            << std::optional<StringMap>(StringMap{{"oauth_token", "abc"}, {"oauth_token_secret", "def"}});
        QTest::newRow("empty text") << "" << std::optional<StringMap>();
        // One bad piece voids the whole result: a=1& ends in an empty piece without =, so even a=1
        // is not returned.
        QTest::newRow("trailing &") << "a=1&" << std::optional<StringMap>();
        QTest::newRow("piece without =") << "a=1&b" << std::optional<StringMap>();
        QTest::newRow("value containing =") << "a=1=2" << std::optional<StringMap>();
        QTest::newRow("empty value") << "a=" << std::optional<StringMap>(StringMap{{"a", ""}});
        QTest::newRow("empty key") << "=v" << std::optional<StringMap>(StringMap{{"", "v"}});
        QTest::newRow("repeated key keeps the last") << "a=1&a=2" << std::optional<StringMap>(StringMap{{"a", "2"}});
        QTest::newRow("escapes and + stay") << "na%20me=a+b%3D" << std::optional<StringMap>(StringMap{{"na%20me", "a+b%3D"}});
        QTest::newRow("no trimming") << " a = b " << std::optional<StringMap>(StringMap{{" a ", " b "}});
    }
    void dictionaryFromQuery()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<StringMap>, expected);
        // Qualified, because inside this class the plain name finds the test slot, not the helper.
        const auto got = Qel::dictionaryFromQuery(query);
        // QCOMPARE returns on a mismatch, so below this line either both optionals hold a value or
        // neither does.
        QCOMPARE(got.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(*got, *expected);
    }

    void sqlStringContent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Lee" << "Lee";
        QTest::newRow("single quote") << "O'Brien" << "O''Brien";
        // Both characters are doubled: a\'b becomes a\\''b. Were the backslash left single, a
        // database that reads \' as an escaped quote would take the second quote as the end of the
        // literal.
        QTest::newRow("backslash before a quote") << "a\\'b" << "a\\\\''b";
        QTest::newRow("a quote that would end the literal") << "x' OR '1'='1" << "x'' OR ''1''=''1";
        // In a LIKE pattern, % and _ therefore still act as wildcards after escaping.
        QTest::newRow("double quotes and wildcards stay") << "\"50%_\"" << "\"50%_\"";
        QTest::newRow("empty") << "" << "";
    }
    void sqlStringContent()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(EscapeSQLString(text), escaped);
    }

    void appleScriptStringLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "In a meeting" << "\"In a meeting\"";
        QTest::newRow("quote that would end it") << "a\" & (do shell script \"id\") & \"" << "\"a\\\" & (do shell script \\\"id\\\") & \\\"\"";
        // The last backslash must be doubled, or it would escape the closing quote that the helper
        // adds.
        QTest::newRow("backslash") << "C:\\temp\\" << "\"C:\\\\temp\\\\\"";
        QTest::newRow("line break kept inside") << "one\ntwo" << "\"one\ntwo\"";
        QTest::newRow("empty") << "" << "\"\"";
    }
    void appleScriptStringLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(AppleScriptStringLiteral(text), literal);
    }
};

QTEST_GUILESS_MAIN(TestStringHelpers)
#include "test_StringHelpers.moc"

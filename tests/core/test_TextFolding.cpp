// Base-letter folding goes word by word, only through the words beyond ASCII, and
// letter by letter through the Latin blocks: it must give what ICU's transliterator
// gives for the whole text at once.

#include "core/TextFolding.h"

#include <QTest>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

class TestTextFolding : public QObject
{
    Q_OBJECT

private slots:
    void baseLettersWordByWordAreThoseOfTheWholeText()
    {
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<icu::Transliterator> whole(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("NFD; [:Nonspacing Mark:] Remove; NFC; Latin-ASCII"), UTRANS_FORWARD, status));
        QVERIFY(U_SUCCESS(status));
        QStringList texts{
            "Élodie Lee1234 [Company 5]", "Antonín Dvořák", "Søren Kierkegaard", "Łukasz Żółć", "Đorđe Đorđević",
            "Æsa Þórsdóttir", "Straße Weiß", "José Garci\u0301a", "a \u0301b", "Ǆemal ǅ ǆ", "Ωμέγα Ölçü",
            "Иван Петров", "大塚 愛", "O'Brien-Smith Ñuñez", "ﬁne ﬂow", "  two  spaces ", "", " ", "İstanbul ıi",
            "Mañana\u00a0Niño", "Ǳ ǲ ǳ", "ĳssel Œuvre",
        };
        // Each letter of the Latin blocks is taken to its base on its own and
        // remembered: it must come out so beside ASCII, itself and another one too.
        for (char16_t c = 0x80; c < 0x250; ++c) {
            const QString letter(QChar{c});
            texts.append(QStringLiteral("x") + letter + QStringLiteral("y") + letter + letter + QStringLiteral("é ") + letter
                         + QStringLiteral(" ") + letter.toUpper() + QStringLiteral("ab"));
        }
        for (const QString &text : texts) {
            icu::UnicodeString expected(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
            expected.foldCase(U_FOLD_CASE_DEFAULT);
            whole->transliterate(expected);
            expected.foldCase(U_FOLD_CASE_DEFAULT);
            const QString wanted(reinterpret_cast<const QChar *>(expected.getBuffer()), expected.length());
            QCOMPARE(Qel::TextFolding::Fold(text, false), wanted);
        }
    }
};

QTEST_GUILESS_MAIN(TestTextFolding)
#include "test_TextFolding.moc"

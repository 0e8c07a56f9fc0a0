#include "core/TextFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace Qel {

namespace {

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Marks dropped, then every Latin letter to its ASCII base (ø to o, ł to l, đ to d,
// æ to ae); other scripts as they are. One per thread, as a transliterator is not to
// be shared between threads: each a copy of one made once. Making it costs 15 to 30 ms
// (ICU compiles Latin-ASCII's rules), so it is made only for a word that taking the
// marks off leaves beyond ASCII.
icu::Transliterator *toBaseLetters()
{
    static const std::unique_ptr<const icu::Transliterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("NFD; [:Nonspacing Mark:] Remove; NFC; Latin-ASCII"), UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    thread_local const std::unique_ptr<icu::Transliterator> base(prototype ? prototype->clone() : nullptr);
    return base.get();
}

// The first three steps of toBaseLetters() alone, which need no rules: when they leave
// ASCII, Latin-ASCII (which leaves ASCII as it is) has nothing more to do.
std::optional<icu::UnicodeString> withoutMarksIfAscii(const icu::UnicodeString &word)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return std::nullopt;
    const icu::UnicodeString decomposed = nfd->normalize(word, status);
    if (U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        if (c >= 0x80)
            return std::nullopt;
        out.append(c);
    }
    return out; // ASCII: already composed
}

// A word's base letters, remembered for the next time on this thread: the same names
// come back (a card's display name and its FN, the first names of a whole book). The
// word's marks alone where it has nothing else beyond ASCII; NFC of it where ICU cannot
// make the transliterator.
icu::UnicodeString baseLettersOfWord(const icu::UnicodeString &word)
{
    thread_local std::unordered_map<std::u16string, icu::UnicodeString> known;
    std::u16string key(word.getBuffer(), size_t(word.length()));
    if (const auto hit = known.find(key); hit != known.end())
        return hit->second;
    icu::UnicodeString made;
    if (std::optional<icu::UnicodeString> plain = withoutMarksIfAscii(word)) {
        made = std::move(*plain);
    } else if (icu::Transliterator *base = toBaseLetters()) {
        made = word;
        base->transliterate(made);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
        made = U_SUCCESS(status) ? nfc->normalize(word, status) : word;
    }
    if (known.size() >= 4096)
        known.clear(); // a bound, not a policy: a large book's rare names just come again
    known.emplace(std::move(key), made);
    return made;
}

// The base letters of one character of the Latin blocks (U+0080 to U+024F) on its own,
// remembered for the whole process: most words beyond ASCII are names with one or two
// such letters, and every thread transliterating serialises on ICU's lock for the
// rules it shares. Packed into one word (up to three UTF-16 units, their count, and
// whether it is known) so that threads share it without a lock. Words holding
// anything else are taken whole.
constexpr char32_t kFirstCached = 0x80;
constexpr char32_t kPastCached = 0x250;
constexpr quint64 kKnown = quint64(1) << 63;
constexpr quint64 kTooLong = quint64(1) << 62;
std::atomic<quint64> cachedBaseLetters[kPastCached - kFirstCached];

// Appends `c`'s base letters to `out`; false when `c` is not one the cache holds.
bool appendCachedBaseLetters(char16_t c, icu::UnicodeString &out)
{
    if (c < kFirstCached || c >= kPastCached)
        return false;
    std::atomic<quint64> &slot = cachedBaseLetters[c - kFirstCached];
    quint64 packed = slot.load(std::memory_order_relaxed);
    if (!(packed & kKnown)) {
        const icu::UnicodeString made = baseLettersOfWord(icu::UnicodeString(c));
        packed = kKnown;
        if (made.length() > 3) {
            packed |= kTooLong;
        } else {
            packed |= quint64(made.length()) << 48;
            for (int32_t i = 0; i < made.length(); ++i)
                packed |= quint64(made.charAt(i)) << (16 * i);
        }
        slot.store(packed, std::memory_order_relaxed); // any thread stores the same
    }
    if (packed & kTooLong)
        return false;
    for (int i = 0, length = int((packed >> 48) & 3); i < length; ++i)
        out.append(char16_t(packed >> (16 * i)));
    return true;
}

// A word's base letters: character by character where every character beyond ASCII
// is one the cache holds, else the word whole.
icu::UnicodeString baseLettersOf(const icu::UnicodeString &word)
{
    icu::UnicodeString out;
    for (int32_t i = 0; i < word.length(); ++i) {
        const char16_t c = word.charAt(i);
        if (c < 0x80)
            out.append(c);
        else if (!appendCachedBaseLetters(c, out))
            return baseLettersOfWord(word);
    }
    return out;
}

// An apostrophe (straight, typographic or the modifier letter) or any hyphen or dash.
bool joins(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || u == u'\u2019' || u == u'\u02BC' || u_hasBinaryProperty(UChar32(u), UCHAR_DASH);
}

} // namespace

QString TextFolding::Fold(const QString &text, bool keepMarks)
{
    if (isAscii(text))
        return text.toLower(); // folding ASCII is lower-casing it
    icu::UnicodeString folded = toIcu(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT); // full folding: ß becomes ss
    if (!keepMarks) {
        // Word by word, and only the words beyond ASCII: ASCII comes out of it as it
        // goes in, no rule reaches across a space, and most of a name is ASCII.
        icu::UnicodeString out;
        const int32_t length = folded.length();
        for (int32_t start = 0; start <= length;) {
            int32_t end = start;
            bool ascii = true;
            for (; end < length && folded.charAt(end) != u' '; ++end)
                ascii = ascii && folded.charAt(end) < 0x80;
            if (ascii)
                out.append(folded, start, end - start);
            else
                out.append(baseLettersOf(icu::UnicodeString(folded, start, end - start)));
            if (end < length)
                out.append(u' ');
            start = end + 1;
        }
        // Latin-ASCII writes some letters capitalised (Þ as TH).
        out.foldCase(U_FOLD_CASE_DEFAULT);
        return fromIcu(out);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    return fromIcu(U_SUCCESS(status) ? nfc->normalize(folded, status) : folded);
}

bool TextFolding::FoldsToLowerCase(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80 && c != u'\'' && c != u'-'; });
}

bool TextFolding::HasMarks(const QString &text)
{
    return !isAscii(text) && Fold(text, true) != Fold(text, false);
}

QStringList TextFolding::JoinedForms(const QString &folded)
{
    // Most texts hold no apostrophe or hyphen between letters: looked for first, with
    // ASCII told apart without asking ICU.
    const auto mayJoin = [](QChar c) { return c.unicode() < 0x80 ? c == u'\'' || c == u'-' : joins(c); };
    if (std::none_of(folded.cbegin(), folded.cend(), mayJoin))
        return {};
    QString removed, spaced;
    bool any = false;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded.at(i);
        if (joins(c) && i > 0 && i + 1 < folded.size() && folded.at(i - 1).isLetter() && folded.at(i + 1).isLetter()) {
            any = true;
            spaced.append(QLatin1Char(' '));
            continue;
        }
        removed.append(c);
        spaced.append(c);
    }
    return any ? QStringList{removed, spaced} : QStringList();
}

FoldedTerm::FoldedTerm(const QString &term)
    : m_keepMarks(TextFolding::HasMarks(term))
{
    const QString folded = TextFolding::Fold(term, m_keepMarks);
    m_forms.append(folded);
    for (const QString &form : TextFolding::JoinedForms(folded)) {
        if (!m_forms.contains(form))
            m_forms.append(form);
    }
}

bool FoldedTerm::FoundIn(const QString &text, bool name) const
{
    // Most texts fold to their lower case alone: compared so, without making the
    // folded copy.
    if (TextFolding::FoldsToLowerCase(text)) {
        return std::any_of(m_forms.cbegin(), m_forms.cend(),
                           [&](const QString &form) { return text.contains(form, Qt::CaseInsensitive); });
    }
    const QString folded = TextFolding::Fold(text, m_keepMarks);
    const auto holdsAForm = [this](const QString &candidate) {
        return std::any_of(m_forms.cbegin(), m_forms.cend(), [&](const QString &form) { return candidate.contains(form); });
    };
    if (holdsAForm(folded))
        return true;
    if (!name)
        return false;
    const QStringList joined = TextFolding::JoinedForms(folded);
    return std::any_of(joined.cbegin(), joined.cend(), holdsAForm);
}

} // namespace Qel

#include "core/TextFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>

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

icu::UnicodeString decomposed(const icu::UnicodeString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? nfd->normalize(text, status) : text;
}

} // namespace

QString TextFolding::Fold(const QString &text, bool keepMarks)
{
    if (isAscii(text))
        return text.toLower(); // folding ASCII is lower-casing it
    icu::UnicodeString folded = toIcu(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT); // full folding: ß becomes ss
    icu::UnicodeString split = decomposed(folded);
    if (!keepMarks) {
        icu::UnicodeString bare;
        for (int32_t i = 0; i < split.length();) {
            const UChar32 c = split.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK)
                bare.append(c);
            i += U16_LENGTH(c);
        }
        split = bare;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    return fromIcu(U_SUCCESS(status) ? nfc->normalize(split, status) : split);
}

bool TextFolding::HasMarks(const QString &text)
{
    if (isAscii(text))
        return false;
    const icu::UnicodeString split = decomposed(toIcu(text));
    for (int32_t i = 0; i < split.length();) {
        const UChar32 c = split.char32At(i);
        if (u_charType(c) == U_NON_SPACING_MARK)
            return true;
        i += U16_LENGTH(c);
    }
    return false;
}

} // namespace Qel

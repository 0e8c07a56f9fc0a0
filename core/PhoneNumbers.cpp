/*
 * Decides whether two written telephone numbers are the same by having the numbers module parse
 * each and comparing the resulting keys. The module is looked up once per process, at the first
 * number that needs it, and the outcome is kept even when none was found. Without a module, or for
 * a number that does not parse, there is no key and therefore no match from here.
 */
#include "core/PhoneNumbers.h"

#include "core/PhoneNumberParser.h"
#include "platform/ModuleLoader.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <atomic>

namespace Qel {

namespace {

// Separate from the static in parser(), so that Ready can answer without starting the load or
// waiting for one under way on another thread.
std::atomic<bool> parserAsked{false};

// The numbers module, loaded on the first comparison; null when it is missing or
// does not load (said once in the log), and numbers then match by their digits alone.
PhoneNumberParser *parser()
{
    static PhoneNumberParser *const module = [] {
        ModuleLoader &loader = ModuleLoader::Shared();
        auto *numbers = qobject_cast<PhoneNumberParser *>(loader.moduleProviding(QStringLiteral("numbers")));
        // Only a module that no metadata announces is logged here; one that is announced but did
        // not load gets no line from this function.
        if (!numbers && loader.metadataProviding(QStringLiteral("numbers")).isEmpty())
            SystemLog::Write(QStringLiteral("QelIntegration: no numbers module was found in %@; numbers match by their "
                                            "digits alone"),
                             {loader.directory()});
        parserAsked = true;
        return numbers;
    }();
    return module;
}

} // namespace

bool PhoneNumbers::Ready()
{
    return parserAsked.load();
}

void PhoneNumbers::Prepare(const QString &number)
{
    if (!ModuleLoader::Shared().metadataProviding(QStringLiteral("numbers")).isEmpty())
        KeyOf(number, Region());
}

std::optional<PhoneNumbers::Key> PhoneNumbers::KeyOf(const QString &number, const QString &region, bool withTrailingDigits)
{
    // Longer than any number: not worth the parser's time.
    if (number.size() > 64)
        return std::nullopt;
    PhoneNumberParser *numbers = parser();
    if (!numbers)
        return std::nullopt;
    const std::optional<PhoneNumberParser::Parsed> parsed = numbers->Parse(number, region, withTrailingDigits);
    if (!parsed)
        return std::nullopt;
    return Key{parsed->countryCode, parsed->nationalNumber, parsed->subscriberNumber};
}

bool PhoneNumbers::Same(const QString &a, const QString &b, const QString &region)
{
    const std::optional<Key> first = KeyOf(a, region);
    // Two empty optionals compare equal, so without the test of `first` two unparsable numbers
    // would count as the same.
    return first && first == KeyOf(b, region);
}

bool PhoneNumbers::LooksLikeNumber(const QString &text)
{
    bool digit = false;
    for (const QChar c : text) {
        // Only ASCII digits count. "+49 (40) 12-34" passes, "40 ext 5" fails at the "e", and "+-"
        // or an empty text fails for want of a digit.
        if (c >= u'0' && c <= u'9')
            digit = true;
        else if (!QStringView(u" +()-./").contains(c))
            return false;
    }
    return digit;
}

QString PhoneNumbers::Region()
{
    const auto services = Services::current();
    return services ? services->numbersRegion() : QString();
}

} // namespace Qel

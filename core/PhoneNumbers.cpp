#include "core/PhoneNumbers.h"

#include "core/PhoneNumberParser.h"
#include "platform/ModuleLoader.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <atomic>

namespace Qel {

namespace {

// The numbers module, loaded on the first comparison; null when it is missing (the
// loader logs it once), and numbers then match by their digits alone.
PhoneNumberParser *parser()
{
    static std::atomic<PhoneNumberParser *> loaded{nullptr};
    static std::atomic<bool> asked{false};
    if (PhoneNumberParser *known = loaded.load(std::memory_order_acquire))
        return known;
    if (asked.load(std::memory_order_acquire))
        return loaded.load(std::memory_order_acquire);
    // The loader serialises loading; a second thread asking at once gets the same module.
    auto *module = qobject_cast<PhoneNumberParser *>(ModuleLoader::Shared().moduleProviding(QStringLiteral("numbers")));
    if (!module && ModuleLoader::Shared().metadataProviding(QStringLiteral("numbers")).isEmpty())
        SystemLog::Write(QStringLiteral("QelIntegration: no numbers module was found in %@; numbers match by their "
                                        "digits alone"),
                         {ModuleLoader::Shared().directory()});
    loaded.store(module, std::memory_order_release);
    asked.store(true, std::memory_order_release);
    return module;
}

} // namespace

std::optional<PhoneNumbers::Key> PhoneNumbers::KeyOf(const QString &number, const QString &region)
{
    // Longer than any number: not worth the parser's time.
    if (number.size() > 64)
        return std::nullopt;
    PhoneNumberParser *numbers = parser();
    if (!numbers)
        return std::nullopt;
    const std::optional<PhoneNumberParser::Parsed> parsed = numbers->Parse(number, region);
    if (!parsed)
        return std::nullopt;
    return Key{parsed->countryCode, parsed->nationalNumber};
}

bool PhoneNumbers::Same(const QString &a, const QString &b, const QString &region)
{
    const std::optional<Key> first = KeyOf(a, region);
    return first && first == KeyOf(b, region);
}

QString PhoneNumbers::Region()
{
    const auto services = Services::current();
    return services ? services->config.numbersRegion : QString();
}

} // namespace Qel

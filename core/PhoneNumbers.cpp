#include "core/PhoneNumbers.h"

#include "platform/Services.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

namespace Qel {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::optional<PhoneNumbers::Key> PhoneNumbers::KeyOf(const QString &number, const QString &region)
{
    // Longer than any number: not worth the parser's time.
    if (number.size() > 64)
        return std::nullopt;
    const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    const std::string regionCode = region.isEmpty() ? std::string("ZZ") : region.toUpper().toStdString();
    if (util.Parse(number.toStdString(), regionCode, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::nullopt;
    if (parsed.has_extension() || !util.IsValidNumber(parsed))
        return std::nullopt;
    std::string national;
    util.GetNationalSignificantNumber(parsed, &national);
    return Key{parsed.country_code(), QString::fromStdString(national)};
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

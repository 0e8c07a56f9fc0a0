#include "core/PhoneNumberParser.h"

#include <QObject>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

namespace Qel {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// libphonenumber, with protobuf and its metadata, for the processes that compare numbers.
class PhoneNumbersModule : public QObject, public PhoneNumberParser
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.Module/1" FILE "numbers_module.json")
    Q_INTERFACES(Qel::PhoneNumberParser)

public:
    std::optional<Parsed> Parse(const QString &number, const QString &region) override
    {
        const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
        PhoneNumber parsed;
        const std::string regionCode = region.isEmpty() ? std::string("ZZ") : region.toUpper().toStdString();
        if (util.Parse(number.toStdString(), regionCode, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR)
            return std::nullopt;
        if (parsed.has_extension() || !util.IsValidNumber(parsed))
            return std::nullopt;
        std::string national;
        util.GetNationalSignificantNumber(parsed, &national);
        return Parsed{parsed.country_code(), QString::fromStdString(national)};
    }
};

} // namespace Qel

#include "PhoneNumbersModule.moc"

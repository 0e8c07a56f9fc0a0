#include "core/PhoneNumberParser.h"

#include <QObject>

#include <algorithm>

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
    std::optional<Parsed> Parse(const QString &number, const QString &region, bool withSubscriberNumber) override
    {
        const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
        PhoneNumber parsed;
        const std::string regionCode = region.isEmpty() ? std::string("ZZ") : region.toUpper().toStdString();
        QString written = number.trimmed();
        // With no region to say its international prefix, 00 is taken as the one ITU-T
        // E.164 recommends; with one, the region's own rules decide.
        if (region.isEmpty() && written.startsWith(QLatin1String("00")))
            written = QLatin1Char('+') + written.mid(2);
        if (util.Parse(written.toStdString(), regionCode, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR)
            return std::nullopt;
        if (parsed.has_extension() || !util.IsValidNumber(parsed))
            return std::nullopt;
        std::string national;
        util.GetNationalSignificantNumber(parsed, &national);
        const QString nationalNumber = QString::fromStdString(national);
        if (!withSubscriberNumber)
            return Parsed{parsed.country_code(), nationalNumber, QString()};
        const int destination = std::clamp(util.GetLengthOfNationalDestinationCode(parsed), 0, int(national.size()));
        return Parsed{parsed.country_code(), nationalNumber, nationalNumber.mid(destination)};
    }
};

} // namespace Qel

#include "PhoneNumbersModule.moc"

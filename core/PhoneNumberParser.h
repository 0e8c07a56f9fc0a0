#pragma once

#include <QString>
#include <QtPlugin>

#include <optional>

namespace Qel {

// What the module that provides "numbers" answers: a number's country code and
// national significant number as libphonenumber reads it, or nothing for one that
// is not a valid number or carries an extension. Loaded the first time two numbers
// are compared, so a process that compares none never loads libphonenumber.
class PhoneNumberParser
{
public:
    struct Parsed
    {
        int countryCode = 0;
        QString nationalNumber;
        // The national number after its destination (area or mobile) code: the digits
        // every written form of the number ends with, whatever prefix or mobile token a
        // form puts before them. Empty unless asked for.
        QString subscriberNumber;
    };
    virtual ~PhoneNumberParser() = default;
    virtual std::optional<Parsed> Parse(const QString &number, const QString &region, bool withSubscriberNumber) = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::PhoneNumberParser, "org.qelintegration.PhoneNumberParser/1")

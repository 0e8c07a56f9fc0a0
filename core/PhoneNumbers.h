#pragma once

#include <QString>

#include <optional>

namespace Qel {

// When two telephone numbers are one, beyond the digit rule of the contact sources:
// both parse (libphonenumber) as valid numbers without an extension, and their
// country codes and national significant numbers are equal. So +49 40 123456,
// 004940123456 and, in Germany, 040123456 are one number. A number without a country
// code is read in the region given (an ISO 3166 code); with none, only numbers that
// carry their country code parse.
class PhoneNumbers
{
public:
    struct Key
    {
        int countryCode = 0;
        QString nationalNumber; // digits, Italian leading zeros included
        // The digits every written form of the number ends with (its subscriber
        // number): what a stored number must end with to be worth parsing. Only
        // there when asked for; not part of the comparison.
        QString trailingDigits;
        bool operator==(const Key &other) const
        {
            return countryCode == other.countryCode && nationalNumber == other.nationalNumber;
        }
    };

    // The number's key; nothing for a number that does not parse as a valid one (too
    // short, an extension, letters), or that carries an extension. Finding the
    // trailing digits costs the parser a formatting pass, so only the number looked
    // for asks for them.
    static std::optional<Key> KeyOf(const QString &number, const QString &region, bool withTrailingDigits = false);
    static bool Same(const QString &a, const QString &b, const QString &region);

    // Whether `text` is written as a number is: digits and nothing but the characters
    // people write numbers with (spaces, + ( ) - . /), one digit at least. Only such a
    // search term is compared with telephone numbers.
    static bool LooksLikeNumber(const QString &text);
    // Loads what reads numbers and reads `number` with it, saying nothing where there
    // is none (the comparison that needs it says so): to call beside the reading of
    // the cards once a card needs it, so that a look-up does not wait for the load
    // after them.
    static void Prepare(const QString &number);
    // Whether what reads numbers has been looked for already (loaded, or found missing):
    // from then on reading one costs microseconds.
    static bool Ready();

    // The region that numbers without a country code are read in: the installation
    // configuration's [numbers] defaultRegion, else the locale's territory; empty
    // when neither names one.
    static QString Region();
};

} // namespace Qel

#pragma once

#include <QString>

namespace Qel {

// The phrase translation component: English source phrases in, the text to show in
// the user's interface language out, never nothing. Catalogues are compiled into the
// library's resources; a phrase without a translation comes back unchanged.
class Translations
{
public:
    static QString TranslatePhrase(const QString &phrase);

    // The catalogue language ("de", "en", ...). Until set, the first of the system's
    // interface languages that has a catalogue, else English.
    static void SetLanguage(const QString &language);
    static QString Language();
};

} // namespace Qel

/*
 * Turns English phrases into the user's language through one process-wide catalogue. Each public
 * call locks that catalogue's mutex first. TranslatePhrase and Language then run ensureLoaded,
 * which picks a language from the system's list once; SetLanguage marks the choice as made, so
 * that search does not run after it.
 */
#include "core/Translations.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QTranslator>

#include <memory>

namespace Qel {

namespace {

const char *const kContext = "QelIntegration";

struct Catalogue
{
    QMutex mutex;
    bool loaded = false;
    QString language;
    std::unique_ptr<QTranslator> translator;
};

Catalogue &catalogue()
{
    static Catalogue c;
    return c;
}

std::unique_ptr<QTranslator> loadCatalogue(const QString &language)
{
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral(":/QelIntegration/translations/qelintegration_") + language))
        return translator;
    return nullptr;
}

// Caller holds the catalogue's mutex.
void ensureLoaded(Catalogue &c)
{
    if (c.loaded)
        return;
    // Set before the search, so a system without a matching catalogue is searched once and not
    // again for each phrase.
    c.loaded = true;
    c.language = QStringLiteral("en");
    for (const QString &ui : QLocale().uiLanguages()) {
        const QString language = ui.section(QLatin1Char('-'), 0, 0).toLower();
        // English is the source text and needs no catalogue: with "en-US", "de-DE" the search ends
        // here and German is not tried.
        if (language == QLatin1String("en"))
            return;
        if (auto translator = loadCatalogue(language)) {
            c.translator = std::move(translator);
            c.language = language;
            return;
        }
    }
}

} // namespace

QString Translations::TranslatePhrase(const QString &phrase)
{
    Catalogue &c = catalogue();
    QMutexLocker lock(&c.mutex);
    ensureLoaded(c);
    if (c.translator) {
        const QString translated = c.translator->translate(kContext, phrase.toUtf8().constData());
        // QTranslator answers a phrase it lacks with an empty string; the source phrase is
        // returned instead.
        if (!translated.isEmpty())
            return translated;
    }
    return phrase.isNull() ? QLatin1String("") : phrase;
}

void Translations::SetLanguage(const QString &language)
{
    Catalogue &c = catalogue();
    QMutexLocker lock(&c.mutex);
    c.loaded = true;
    c.language = language.toLower();
    c.translator = loadCatalogue(c.language);
}

QString Translations::Language()
{
    Catalogue &c = catalogue();
    QMutexLocker lock(&c.mutex);
    ensureLoaded(c);
    return c.language;
}

} // namespace Qel

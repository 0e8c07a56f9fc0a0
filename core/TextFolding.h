#pragma once

#include <QString>

namespace Qel {

// Text as a search compares it: Unicode normalisation (NFC, so a decomposed name is
// the same name), full case folding ("Weiß" and "WEISS" fold alike) and, for a term
// typed without accents, the combining marks removed ("dvorak" finds "Dvořák").
// ICU does the work; there are no tables of our own.
class TextFolding
{
public:
    // The folded text; without its combining marks unless `keepMarks`.
    static QString Fold(const QString &text, bool keepMarks);
    // Whether `text` carries combining marks (after decomposition): a term that has
    // them is compared with them, so "é" finds only what folds to "é".
    static bool HasMarks(const QString &text);
};

} // namespace Qel

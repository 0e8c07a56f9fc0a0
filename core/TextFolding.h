#pragma once

#include <QString>
#include <QStringList>

namespace Qel {

// Text as a search compares it: Unicode normalisation (NFC, so a decomposed name is
// the same name), full case folding ("Weiß" and "WEISS" fold alike) and, for a term
// typed without accents or other letters beyond plain Latin, the letters taken to their
// base ("dvorak" finds "Dvořák", "soren" "Søren", "lukasz" "Łukasz"). ICU does the work
// (its Latin-ASCII transliteration); there are no tables of our own.
class TextFolding
{
public:
    // The folded text; with its marks and letters as written when `keepMarks`, else at
    // their base letters.
    static QString Fold(const QString &text, bool keepMarks);
    // Whether folding `text` to base letters changes it: a term that has such letters
    // is compared with them, so "é" finds only what folds to "é".
    static bool HasMarks(const QString &text);
    // A folded name as it is also found: with each apostrophe or hyphen between two
    // letters removed, and with it as a space ("o'brien" also as "obrien" and "o brien");
    // nothing when it has none.
    static QStringList JoinedForms(const QString &folded);
    // Whether `text` is ASCII without an apostrophe or hyphen: folded, it is only
    // lower-cased, the same with or without marks, and it has no joined form.
    static bool FoldsToLowerCase(QStringView text);
};

// A search term, folded once, and the texts it is found in: a text holds it when the
// text folded as the term asks (with the term's marks, or at base letters) contains the
// term, or the term as written without its apostrophes and hyphens, or with them as
// spaces.
class FoldedTerm
{
public:
    explicit FoldedTerm(const QString &term);

    bool keepMarks() const { return m_keepMarks; }
    // The folded term first, then its joined forms.
    const QStringList &forms() const { return m_forms; }
    // Whether `text` holds the term; a name (`name`) is also compared in its joined forms.
    bool FoundIn(const QString &text, bool name) const;

private:
    bool m_keepMarks;
    QStringList m_forms;
};

} // namespace Qel

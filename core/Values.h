#pragma once

#include <QVariant>

namespace Qel::Values {

// A stored value read as a boolean with number semantics: true is 1, any nonzero
// number is true. A text counts as true when it starts (after white space) with
// "Y", "y", "T" or "t", or reads as a nonzero whole number. Anything else is false.
bool BoolValue(const QVariant &value);

// Whether a stored value is the number 1 (true counts as 1); a text never is, "1"
// neither.
bool IsNumberOne(const QVariant &value);

} // namespace Qel::Values

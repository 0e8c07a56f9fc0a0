#pragma once

#include <QVariant>

namespace Qel::Values {

// A stored value read as a boolean with number semantics: true is 1, any nonzero
// number is true. A text counts as true when it starts (after white space) with
// "Y", "y", "T" or "t", or reads as a nonzero whole number. Anything else is false.
bool BoolValue(const QVariant &value);

} // namespace Qel::Values

#pragma once

#include <QString>

namespace Qel {

// `text` as XML character data: "&", "<" and ">" written as references, so it can
// stand between tags without changing the document's structure (it is not meant for
// attribute values, whose quotes it leaves as they are). Characters XML 1.0 cannot carry at all
// (controls other than tab, line feed and carriage return; unpaired surrogates;
// U+FFFE and U+FFFF) are left out.
QString EscapeXmlCharacterData(const QString &text);

} // namespace Qel

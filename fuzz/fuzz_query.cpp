// dictionaryFromQuery over arbitrary text: an OAuth answer or a redirect's query.

#include "core/StringHelpers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)Qel::dictionaryFromQuery(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

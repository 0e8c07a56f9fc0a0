/*
 * Sets the top padding of glibc's malloc to 4 MiB.
 */
#include "platform/ProcessTuning.h"

#include <malloc.h>

namespace Qel {

void ProcessTuning::GrowHeapsInLargeSteps()
{
    mallopt(M_TOP_PAD, 4 << 20);
}

} // namespace Qel

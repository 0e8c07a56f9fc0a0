#pragma once

namespace Qel {

// How a host's process allocates, for the work the library does in it.
class ProcessTuning
{
public:
    // The first load of a large address book allocates on many threads at once: each
    // thread's heap then grows a few megabytes at a time, not 128 KiB (pages it never
    // touches cost nothing). For a host to call once, early; the library never does.
    static void GrowHeapsInLargeSteps();
};

} // namespace Qel

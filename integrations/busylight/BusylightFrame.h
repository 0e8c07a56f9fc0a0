#pragma once

#include <cstdint>

namespace Qel {

// One step of a lamp light sequence.
struct BusylightFrame
{
    bool Active = false; // ignored for the first step of a sequence
    std::int32_t Red = 0;
    std::int32_t Green = 0;
    std::int32_t Blue = 0;
    std::int32_t Speed = 0;
    std::int32_t Sound = 0;  // high nibble of the step's last byte
    std::int32_t Volume = 0; // low nibble
};

} // namespace Qel

// The millisecond tick count: a 32-bit counter of milliseconds since an
// arbitrary start, which wraps around after about 49.7 days. Code that
// measures elapsed time with it must allow for the wrap.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t GetTickCount();

// Blocks the calling thread for the given number of milliseconds; 0 only
// gives up the rest of the time slice.
void Sleep(std::uint32_t milliseconds);

}  // namespace platform

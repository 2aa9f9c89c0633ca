// The calling thread's id as the kernel numbers it: never 0, unique among
// live threads.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t CurrentThreadId();

}  // namespace platform

/*
 * Tick count from the monotonic clock, truncated to 32 bits, and a sleep that resumes after each
 * interruption.
 */
#include "platform/TickCount.h"

#include <sched.h>
#include <time.h>

namespace platform {

std::uint32_t GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void Sleep(std::uint32_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the remaining time back into request, so each retry sleeps only what is
    // left.
    while (nanosleep(&request, &request) != 0) {
    }
}

}  // namespace platform

// Running this thread's message loop from a test until something happens.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/ThreadLoop.h"

namespace testsupport {

// Dispatches this thread's records until done() holds; false on time-out.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    auto& loop = platform::ThreadLoop::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::LoopMessage m;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (loop.WaitForInput(static_cast<int>(std::min<long long>(left, 50))) && loop.PeekMessage(m))
            loop.DispatchMessage(m);
    }
    return true;
}

// Dispatches for a while, whatever happens.
inline void PumpFor(int milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

}  // namespace testsupport

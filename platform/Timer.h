// A timer that ticks through the thread's message loop, like a window's
// timer: OnTimer runs from the loop (never from another thread), at most one
// tick waits at a time, and an exception from OnTimer goes to the
// application's error display.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ThreadLoop.h"

namespace platform {

class Application;

class Timer {
public:
    explicit Timer(Application& application);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t milliseconds);

    std::function<void()> OnTimer;

private:
    void Apply();

    Application& application_;
    SinkId sink_;
    bool enabled_ = false;
    std::uint32_t interval_ = 1000;
};

}  // namespace platform

// A wake-up signal between threads that resets itself: Set lets one Wait
// return (or the next one, when nobody waits yet); several Sets before a
// Wait count as one.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class AutoResetEvent {
public:
    void Set();
    // Waits up to timeoutMs (negative: without limit) for the signal and
    // takes it. True when it was signalled, false when the time ran out.
    bool Wait(int timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
};

}  // namespace platform

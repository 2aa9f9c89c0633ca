/*
 * Set raises a flag under the mutex and wakes one waiter; Wait sleeps until the flag is up.
 */
#include "platform/AutoResetEvent.h"

#include <chrono>

namespace platform {

void AutoResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    signalled_.notify_one();
}

bool AutoResetEvent::Wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto isSet = [this] { return set_; };
    if (timeoutMs < 0)
        signalled_.wait(lock, isSet);
    else if (!signalled_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return false;
    // Clearing the flag takes the signal, so a second waiter keeps sleeping until the next Set.
    set_ = false;
    return true;
}

}  // namespace platform

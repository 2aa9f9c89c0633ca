#include "sockets/TRuvTimer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/TickCount.h"

namespace {

// The live timers by identity. A tick carries the identity, never an
// address, so a tick for a destroyed timer finds nothing.
struct TimerRegistry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, TRuvTimer*> timers;
    std::atomic<std::uintptr_t> next{1};
};

TimerRegistry& Registry() {
    static auto* registry = new TimerRegistry;  // ticks may arrive during exit
    return *registry;
}

}  // namespace

TRuvTimer::TRuvTimer(TRuvWndControl* AOwner) : FRuvWndControl(AOwner) {
    if (!AOwner)
        throw ERuvTimerException("Owner not assigned");
    TimerRegistry& registry = Registry();
    FUID = registry.next++;
    {
        std::lock_guard lock(registry.mutex);
        registry.timers.emplace(FUID, this);
    }
    AOwner->FTimers.push_back(this);
}

TRuvTimer::~TRuvTimer() {
    {
        TimerRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        registry.timers.erase(FUID);
    }
    FEnabled = false;
    if (FRuvWndControl) {
        Stop();
        std::erase(FRuvWndControl->FTimers, this);
    }
    FUID = 0;
}

void TRuvTimer::Stop() {
    if (FRuvWndControl->ThreadID() != 0)
        platform::ThreadLoop::Current().KillTimer(FRuvWndControl->Handle(), FUID);
}

TRuvTimer* TRuvTimer::FromUid(std::uintptr_t Uid) {
    TimerRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.timers.find(Uid);
    return it == registry.timers.end() ? nullptr : it->second;
}

void TRuvTimer::RequireBoundOwner() const {
    if (!FRuvWndControl || FRuvWndControl->ThreadID() == 0)
        throw ERuvTimerException("No window available");
}

void TRuvTimer::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    RequireBoundOwner();
    FEnabled = Value;
    ApplyTimerSettings();
}

void TRuvTimer::SetInterval(std::uint32_t Value) {
    if (Value == FInterval)
        return;
    RequireBoundOwner();
    FInterval = Value;
    ApplyTimerSettings();
}

void TRuvTimer::SetOnTimer(TNotifyEvent Value) {
    RequireBoundOwner();
    FOnTimer = std::move(Value);
    ApplyTimerSettings();
}

void TRuvTimer::ApplyTimerSettings() {
    platform::ThreadLoop& loop = platform::ThreadLoop::Current();
    const platform::SinkId sink = FRuvWndControl->Handle();
    loop.KillTimer(sink, FUID);
    if (FInterval == 0 || !FEnabled || !FOnTimer)
        return;
    if (!loop.SetTimer(sink, FUID, FInterval)) {
        FEnabled = false;
        throw ERuvTimerException("No more timers");
    }
    FLastEvent = platform::GetTickCount();
}

void TRuvTimer::TimerFired() {
    const std::uint32_t Now = platform::GetTickCount();
    // Unsigned subtraction measures across the wrap of the 32-bit counter.
    // The loop schedules ticks more finely than the millisecond counter
    // reads, so a tick on time may read one millisecond short: allow for it.
    const std::uint32_t elapsed = Now - FLastEvent;
    FLastEvent = Now;
    if (!FOnTimer || elapsed + 1 < FInterval)
        return;
    // The handler may delete the timer: it runs from a copy, and nothing of
    // the timer is touched once it has returned.
    const TNotifyEvent handler = FOnTimer;
    handler(this);
}

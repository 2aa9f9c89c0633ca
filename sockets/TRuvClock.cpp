/*
 * Keeps timer entries in a list under two mutexes and runs one background thread that posts the
 * due ticks. SetTimer adds an entry and starts or wakes the thread only when the new deadline
 * comes before the planned wake-up. PostDueTicks is called from that thread; it posts every due
 * tick, records the next wake-up, and returns the wait. MessageProcessed restarts an entry's
 * period. KillTimer, SetKeepThreadAlive and Shutdown destroy the thread, and each of them holds
 * the clock lock while it joins.
 */
#include "sockets/TRuvClock.h"

#include <algorithm>

#include "platform/TickCount.h"
#include "sockets/ERuvException.h"
#include "sockets/TRuvClockThread.h"
#include "sockets/TRuvThreadTimer.h"
#include "sockets/TRuvWndHandler.h"

TRuvClock::TRuvClock() = default;

TRuvClock::~TRuvClock() {
    std::lock_guard lock(FCritSecClock);
    // The thread is joined under the clock lock; PostDueTicks takes only the list lock, so the
    // join cannot wait on this lock.
    FThread.reset();
}

TRuvClock::TEntry* TRuvClock::Find(const TRuvThreadTimer* TimerObj) {
    const auto it = std::find_if(FTimerList.begin(), FTimerList.end(),
                                 [TimerObj](const TEntry& e) { return e.Timer == TimerObj; });
    return it == FTimerList.end() ? nullptr : &*it;
}

bool TRuvClock::WakesTooLate(std::uint32_t Tick) const {
    // The signed difference works across the 32-bit wrap: with the wake-up planned at 1000 and
    // Tick 900, the result is -100, so a wake-up is needed.
    return FSleepsUntilWoken || static_cast<std::int32_t>(Tick - FPlannedWake) < 0;
}

void TRuvClock::SetTimer(TRuvThreadTimer* TimerObj) {
    std::lock_guard clockLock(FCritSecClock);
    const std::uint32_t now = platform::GetTickCount();
    // Intervals are raised to at least 100 ms, so an interval of 10 ticks every 100 ms.
    const std::uint32_t interval = std::max(TimerObj->Interval(), FMinTimerRes);
    {
        std::lock_guard listLock(FTimerListLock);
        if (Find(TimerObj))
            throw ERuvTimerException("Timer already exists");
        FTimerList.push_back(TEntry{TimerObj, TimerObj->Uid(), TimerObj->RuvWndControl()->Handle(), interval, now,
                                    false, false});
        // The entry is already listed when this returns, so a running thread picks it up on time
        // without being signalled.
        if (FThread && !WakesTooLate(now + interval))
            return;
    }
    // After Shutdown the entry stays listed, but no thread is started.
    if (FShutDown)
        return;
    if (!FThread)
        FThread = std::make_unique<TRuvClockThread>(this, FWakeUp);
    else
        FWakeUp.Set();
}

void TRuvClock::KillTimer(TRuvThreadTimer* TimerObj) {
    std::lock_guard clockLock(FCritSecClock);
    bool empty;
    {
        std::lock_guard listLock(FTimerListLock);
        std::erase_if(FTimerList, [TimerObj](const TEntry& e) { return e.Timer == TimerObj; });
        empty = FTimerList.empty();
    }
    // A sleeping thread needs no wake-up: it finds nothing due when it wakes.
    if (empty && !FKeepThreadAlive)
        FThread.reset();
}

void TRuvClock::MessageProcessed(TRuvThreadTimer* TimerObj) {
    std::lock_guard listLock(FTimerListLock);
    TEntry* entry = Find(TimerObj);
    if (!entry)
        return;
    entry->MsgQueued = false;
    // The next period is counted from now, not from when the tick was posted.
    entry->QueuedTicks = platform::GetTickCount();
    // The thread's nap was planned without this entry: shorten it if needed.
    if (WakesTooLate(entry->QueuedTicks + entry->Interval))
        FWakeUp.Set();
}

void TRuvClock::SetKeepThreadAlive(bool Value) {
    std::lock_guard clockLock(FCritSecClock);
    FKeepThreadAlive = Value;
    std::lock_guard listLock(FTimerListLock);
    // Both locks are held, so a SetTimer cannot list a timer between the empty check and the
    // thread's end.
    if (!Value && FTimerList.empty())
        FThread.reset();
}

bool TRuvClock::ThreadRunning() {
    std::lock_guard clockLock(FCritSecClock);
    return FThread != nullptr;
}

std::size_t TRuvClock::TimerCount() {
    std::lock_guard listLock(FTimerListLock);
    return FTimerList.size();
}

void TRuvClock::Shutdown() {
    std::lock_guard clockLock(FCritSecClock);
    FShutDown = true;
    FThread.reset();
}

int TRuvClock::PostDueTicks() {
    std::lock_guard listLock(FTimerListLock);
    const std::uint32_t now = platform::GetTickCount();
    int next = -1;
    for (TEntry& e : FTimerList) {
        if (e.MsgQueued || e.SinkGone)
            continue;
        // Unsigned subtraction measures across the wrap of the 32-bit counter.
        const std::uint32_t elapsed = now - e.QueuedTicks;
        if (elapsed >= e.Interval) {
            // A post that fails marks the sink gone; the entry stays listed but is skipped from
            // then on.
            if (platform::ThreadLoop::Post(e.Sink, ThreadTimerMessage, e.Uid, static_cast<std::intptr_t>(e.Uid))) {
                e.MsgQueued = true;
                e.QueuedTicks = now;
            } else {
                e.SinkGone = true;
            }
            continue;
        }
        // Example: with an interval of 500, queued at 1000 and now 1300, elapsed is 300 and left
        // is 200.
        const int left = static_cast<int>(e.Interval - elapsed);
        if (next < 0 || left < next)
            next = left;
    }
    // With no tick pending, FPlannedWake is just now, but FSleepsUntilWoken makes WakesTooLate
    // true for any tick.
    FSleepsUntilWoken = next < 0;
    FPlannedWake = now + static_cast<std::uint32_t>(std::max(next, 0));
    return next;
}

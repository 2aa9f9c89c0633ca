// One clock: the active thread timers of up to 1000 owners and the thread
// (TRuvClockThread) that posts their ticks.
//
// The clock thread never touches a timer object. SetTimer copies what it
// needs (identity, the owner's sink, interval) into an entry of the list;
// the thread posts ThreadTimerMessage to that sink when the entry is due,
// with WParam and LParam = the timer's identity, and marks it queued. A
// queued entry posts nothing more: the owner's thread calls
// MessageProcessed when it takes the tick, and the next period counts from
// then, so a timer never has more than one tick in flight and a busy owner
// never receives a burst of late ticks. A sink that is gone stops its
// entry's ticks.
//
// The thread runs while timers are listed; when the last one goes it ends,
// unless KeepThreadAlive holds (shared by every timer of the clock), in
// which case it sleeps until the next SetTimer.
//
// Locking: SetTimer and KillTimer take the clock lock and then the list
// lock; the clock thread and MessageProcessed take the list lock only.
// Nothing is called out of the clock under either lock but the post.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AutoResetEvent.h"
#include "platform/ThreadLoop.h"

class TRuvThreadTimer;
class TRuvClockThread;

class TRuvClock {
public:
    // Intervals shorter than this tick at this rate.
    static constexpr std::uint32_t FMinTimerRes = 100;

    TRuvClock();
    // Ends the thread.
    ~TRuvClock();
    TRuvClock(const TRuvClock&) = delete;
    TRuvClock& operator=(const TRuvClock&) = delete;

    // Lists the timer with its current interval and its owner's sink (on
    // the owner's thread); ERuvTimerException "Timer already exists" when
    // it is listed.
    void SetTimer(TRuvThreadTimer* TimerObj);
    // Takes the timer off the list (nothing when it is not listed).
    void KillTimer(TRuvThreadTimer* TimerObj);
    // The owner's thread took the timer's tick: its next period starts now.
    void MessageProcessed(TRuvThreadTimer* TimerObj);

    bool KeepThreadAlive() const { return FKeepThreadAlive; }
    // Switching it off with no timer listed ends the sleeping thread.
    void SetKeepThreadAlive(bool Value);
    bool ThreadRunning();
    std::size_t TimerCount();
    // Program end: the thread ends for good; timers set later never tick.
    void Shutdown();

    // The clock thread's turn: posts the ticks that are due and returns the
    // milliseconds until the next one, -1 when none is due.
    int PostDueTicks();

private:
    struct TEntry {
        const TRuvThreadTimer* Timer;  // identity only
        std::uintptr_t Uid;
        platform::SinkId Sink;
        std::uint32_t Interval;
        std::uint32_t QueuedTicks;  // start of the current period
        bool MsgQueued;
        bool SinkGone;
    };
    TEntry* Find(const TRuvThreadTimer* TimerObj);
    // Under the list lock: whether a tick due at Tick comes before the
    // thread's planned wake-up.
    bool WakesTooLate(std::uint32_t Tick) const;

    // Wakes the thread; the clock's own, so that it can be signalled under
    // the list lock while the thread is being replaced under the clock lock.
    platform::AutoResetEvent FWakeUp;
    std::unique_ptr<TRuvClockThread> FThread;
    std::mutex FCritSecClock;
    std::mutex FTimerListLock;
    std::vector<TEntry> FTimerList;
    std::atomic<bool> FKeepThreadAlive{false};
    bool FShutDown = false;
    // When the thread will look again; FSleepsUntilWoken when it waits
    // without a limit. Under the list lock.
    std::uint32_t FPlannedWake = 0;
    bool FSleepsUntilWoken = true;
};

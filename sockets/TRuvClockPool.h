// The process-wide pool of clocks that thread timers share: a timer takes a
// place on a clock when it is created (Acquire) and gives it back when it
// is destroyed (Release). A clock serves up to FMaxTimerPerClock timers,
// so a thousand sockets with time-outs cost one thread, not a thousand.
//
// A clock is freed, with its thread, when its last timer gives its place
// back, unless it keeps its thread alive: such a clock stays, its thread
// asleep, until program end. At program end every clock thread that still
// exists is ended and joined; timers that outlive that point never tick.
//
// Acquire and Release may be called from any thread; they run under the
// pool's lock.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class TRuvClock;

class TRuvClockPool {
public:
    static constexpr int FMaxTimerPerClock = 1000;

    // A clock with room for one more timer.
    static TRuvClock* Acquire();
    static void Release(TRuvClock* AClock);

    // The number of clocks alive in the process.
    static std::size_t ClockCount();

private:
    struct TRecord {
        std::unique_ptr<TRuvClock> Clock;
        int Timers;
    };
    static void AtProgramEnd();

    std::vector<TRecord> FClockList;
};

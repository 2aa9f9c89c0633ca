// A TRuvTimer whose ticks come from a background clock thread instead of
// the loop's own timers: the clock (shared through TRuvClockPool) posts
// ThreadTimerMessage to the owner's sink, and OnTimer runs on the owner's
// thread like any other message handler. The socket layers use it for
// time-outs and throttling.
//
// Promises, beyond TRuvTimer's:
// - at most one tick is in flight; the next period counts from the moment
//   the owner's thread takes the tick;
// - no tick runs after the timer was disabled, re-armed (Interval,
//   OnTimer), destroyed, or after its owner unbound or was destroyed: the
//   clock stops first, then a tick still queued on the owner's thread is
//   taken out of the queue (and a tick is routed only to a live thread
//   timer, by its identity);
// - OnTimer may disable or delete its own timer.
// Intervals below TRuvClock::FMinTimerRes (100 ms) tick at that rate.
#pragma once

#include <cstdint>

#include "sockets/TRuvTimer.h"

class TRuvClock;

class TRuvThreadTimer : public TRuvTimer {
public:
    explicit TRuvThreadTimer(TRuvWndControl* AOwner);
    ~TRuvThreadTimer() override;

    // The flag of the timer's clock, shared by all timers on that clock:
    // whether its thread sleeps instead of ending when no timer is active.
    bool KeepThreadAlive() const;
    void SetKeepThreadAlive(bool Value);
    TRuvClock* Clock() const { return FClock; }

    // Delivers a ThreadTimerMessage to the live thread timer whose identity
    // is Uid, if there is one.
    static void RouteTick(std::uintptr_t Uid);

protected:
    void ApplyTimerSettings() override;
    void TimerFired() override;
    void Stop() override;

private:
    // Off the clock, and no tick left in the owner's queue.
    void Disarm();

    TRuvClock* FClock;
};

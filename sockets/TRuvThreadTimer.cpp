/*
 * Runs a TRuvTimer from a clock taken from TRuvClockPool instead of from the loop's own timers.
 * ApplyTimerSettings hands the timer to that clock. The clock's ticks come back as
 * ThreadTimerMessage records that carry the timer's identity in wParam. RouteTick turns such a
 * record into TimerFired on the matching live thread timer. Disarm runs before every re-arm, on
 * Stop and in the destructor, so a stopped timer has no entry on the clock and no tick in the
 * queue.
 */
#include "sockets/TRuvThreadTimer.h"

#include "platform/ThreadLoop.h"
#include "sockets/TRuvClock.h"
#include "sockets/TRuvClockPool.h"

TRuvThreadTimer::TRuvThreadTimer(TRuvWndControl* AOwner) : TRuvTimer(AOwner), FClock(TRuvClockPool::Acquire()) {}

TRuvThreadTimer::~TRuvThreadTimer() {
    Disarm();
    TRuvClockPool::Release(FClock);
}

bool TRuvThreadTimer::KeepThreadAlive() const {
    return FClock->KeepThreadAlive();
}

void TRuvThreadTimer::SetKeepThreadAlive(bool Value) {
    FClock->SetKeepThreadAlive(Value);
}

void TRuvThreadTimer::Disarm() {
    FClock->KillTimer(this);
    // The clock posts nothing more now; a tick it posted before is still
    // waiting in this (the owner's) thread's queue.
    const std::uintptr_t uid = Uid();
    platform::ThreadLoop::Current().RemoveMessages(
        [uid](const platform::LoopMessage& m) { return m.msg == ThreadTimerMessage && m.wParam == uid; });
}

void TRuvThreadTimer::Stop() {
    Disarm();
}

void TRuvThreadTimer::ApplyTimerSettings() {
    Disarm();
    if (!Enabled() || Interval() == 0 || !OnTimer() || !RuvWndControl())
        return;
    try {
        FClock->SetTimer(this);
    } catch (...) {
        // A timer the clock refused is left disabled, so Enabled already reads false when the
        // exception reaches the caller.
        SetEnabled(false);
        throw;
    }
}

void TRuvThreadTimer::TimerFired() {
    // First: OnTimer may delete the timer.
    FClock->MessageProcessed(this);
    if (!Enabled() || !OnTimer() || !RuvWndControl())
        return;
    const TNotifyEvent handler = OnTimer();
    handler(this);
}

void TRuvThreadTimer::RouteTick(std::uintptr_t Uid) {
    if (auto* timer = dynamic_cast<TRuvThreadTimer*>(TRuvTimer::FromUid(Uid)))
        timer->TimerFired();
}

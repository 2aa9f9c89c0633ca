// A small periodic timer that ticks through its owner's sink, on the
// owner's thread. A tick that arrives after the timer is gone is dropped:
// ticks find their timer through a registry of live timers. OnTimer may
// delete the timer. The timer stops when its owner unbinds (and starts
// again when the owner is attached to a thread) and for good when the owner
// is destroyed; setting it up after that raises "No window available".
#pragma once

#include <cstdint>

#include "sockets/TRuvWndControl.h"

class TRuvTimer {
public:
    explicit TRuvTimer(TRuvWndControl* AOwner);
    virtual ~TRuvTimer();
    TRuvTimer(const TRuvTimer&) = delete;
    TRuvTimer& operator=(const TRuvTimer&) = delete;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);
    TRuvWndControl* RuvWndControl() const { return FRuvWndControl; }
    // The identity that ticks carry.
    std::uintptr_t Uid() const { return FUID; }

    // The timer whose identity is Uid, when it is alive.
    static TRuvTimer* FromUid(std::uintptr_t Uid);

protected:
    friend class TRuvWndHandler;
    friend class TRuvWndControl;
    virtual void ApplyTimerSettings();
    virtual void TimerFired();
    // The owner's sink is going away: the source of the ticks goes with it.
    virtual void Stop();
    void RequireBoundOwner() const;

private:

    std::uintptr_t FUID;
    std::uint32_t FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
    std::uint32_t FLastEvent = 0;
    TRuvWndControl* FRuvWndControl;
};

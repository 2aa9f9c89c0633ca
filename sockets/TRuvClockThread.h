// The background thread of one clock (TRuvClock): it posts the ticks of the
// clock's thread timers when they are due and sleeps in between, until the
// next tick is due or it is woken because the list changed. With no tick
// due it sleeps until woken: an idle clock costs nothing.
#pragma once

#include "platform/AutoResetEvent.h"
#include "platform/Thread.h"

class TRuvClock;

class TRuvClockThread : public platform::Thread {
public:
    // Starts at once; raises ERuvTimerException when the system has no
    // thread to give. The clock signals WakeUpEvent when its list changed.
    TRuvClockThread(TRuvClock* AClock, platform::AutoResetEvent& WakeUpEvent);
    // Ends the thread and waits for it.
    ~TRuvClockThread() override;

    // The number of clock threads running in the process.
    static int LiveCount();

protected:
    void Execute() override;

private:
    TRuvClock* FClock;
    platform::AutoResetEvent& FWakeUpEvent;
};

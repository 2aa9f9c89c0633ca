/*
 * Runs one clock's loop on its own thread: each pass posts the due ticks and waits on the clock's
 * event for the milliseconds returned. Destroying it stops and joins the thread, and a
 * process-wide atomic counts the threads that are running.
 */
#include "sockets/TRuvClockThread.h"

#include <atomic>
#include <stdexcept>

#include "sockets/ERuvException.h"
#include "sockets/TRuvClock.h"

namespace {

std::atomic<int> liveThreads{0};

}  // namespace

TRuvClockThread::TRuvClockThread(TRuvClock* AClock, platform::AutoResetEvent& WakeUpEvent)
    : platform::Thread("TRuvClockThread"), FClock(AClock), FWakeUpEvent(WakeUpEvent) {
    try {
        Start();
    } catch (const std::runtime_error& e) {
        throw ERuvTimerException(e.what());
    }
    // The count is raised only after Start succeeded.
    ++liveThreads;
}

TRuvClockThread::~TRuvClockThread() {
    Terminate();
    // Setting the event after Terminate wakes a thread that waits without limit, so it sees
    // Terminated and leaves the loop.
    FWakeUpEvent.Set();
    WaitFor();
    --liveThreads;
}

int TRuvClockThread::LiveCount() {
    return liveThreads;
}

void TRuvClockThread::Execute() {
    while (!Terminated())
        FWakeUpEvent.Wait(FClock->PostDueTicks());
}

/*
 * Wraps one loop timer with id 1 on a private sink: the setters store enabled and interval and
 * re-arm it through Apply, and ticks reach OnTimer from the loop only while enabled_ is set.
 */
#include "platform/Timer.h"

#include "platform/Application.h"

namespace platform {

namespace {
constexpr std::uintptr_t kTimerId = 1;
}

Timer::Timer(Application& application) : application_(application) {
    // The sink lives on the constructing thread's loop, and the destructor and Apply reach it
    // through Current(), so all three must run on that thread.
    sink_ = ThreadLoop::Current().CreateSink([this](LoopMessage& message) {
        if (message.msg == kTimerMessage && enabled_ && OnTimer)
            application_.Guard(OnTimer);
    });
}

Timer::~Timer() {
    ThreadLoop::Current().DestroySink(sink_);
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Apply();
}

void Timer::SetInterval(std::uint32_t milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Apply();
}

void Timer::Apply() {
    ThreadLoop& loop = ThreadLoop::Current();
    loop.KillTimer(sink_, kTimerId);
    if (enabled_ && interval_ > 0)
        loop.SetTimer(sink_, kTimerId, interval_);
}

}  // namespace platform

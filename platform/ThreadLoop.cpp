/*
 * A message loop for each thread, in the style of window messages, built on epoll: an eventfd
 * wakes it for posts, a timerfd for the soonest timer, and callers may add descriptors of their
 * own. A sink is a handler id; a global registry maps each live sink to its loop's Mailbox through
 * a weak pointer, so Post from any thread reaches the right queue even while that loop is being
 * destroyed. PeekMessage polls the descriptors without waiting, then takes the first matching
 * posted message, else the most overdue matching timer. GetMessage waits in epoll until one
 * exists, and DispatchMessage calls the sink's handler. Timers are never queued: each peek
 * computes them from due times, and the timerfd only ends the wait.
 */
#include "platform/ThreadLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace platform {

// The part of a loop that other threads may touch: the queue and the wake-up.
struct ThreadLoop::Mailbox {
    // Guards queue and wakeFd; taken by posting threads and by the owner.
    std::mutex mutex;
    std::deque<LoopMessage> queue;
    // Set to -1 once the owning loop has closed it, which Append checks before writing.
    int wakeFd = -1;

    void Append(const LoopMessage& m) {
        // The wake-up is written under the lock so that the owner's loop cannot
        // close the descriptor in between.
        std::lock_guard lock(mutex);
        queue.push_back(m);
        const std::uint64_t one = 1;
        // A full eventfd counter still leaves it readable, so a failed write loses nothing.
        if (wakeFd >= 0)
            [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
    }
};

namespace {

// Starts at 1 so no sink is 0: MessageFilter takes sink 0 as any sink, and PostQuit posts to sink
// 0.
std::atomic<SinkId> nextSinkId{1};

// Which mailbox each live sink posts to, for posts from any thread.
struct SinkRegistry {
    std::mutex mutex;
    // Each entry points at a Mailbox, with its type erased; Post casts it back. It expires once
    // the loop and every poster have let go.
    std::unordered_map<SinkId, std::weak_ptr<void>> sinks;
};

SinkRegistry& Registry() {
    // Never deleted, so a loop destroyed at a late thread exit can still lock the registry.
    static SinkRegistry* registry = new SinkRegistry;  // outlives every thread's loop
    return *registry;
}

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The epoll data of the two internal descriptors; CollectInput checks them before looking up watch
// ids.
constexpr std::uint64_t kWakeTag = 1;
constexpr std::uint64_t kTimerTag = 2;

void AddToEpoll(int epollFd, int fd, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0)
        ThrowSystemError("epoll_ctl");
}

// Reading resets the eventfd or timerfd counter so epoll stops reporting it; the count itself does
// not matter.
void Drain(int fd) {
    std::uint64_t count;
    [[maybe_unused]] auto n = read(fd, &count, sizeof count);
}

}  // namespace

// Sink 0 matches any sink; minMsg and maxMsg both 0 match any message, else the range is inclusive
// (5 and 5 match only 5).
bool MessageFilter::Matches(const LoopMessage& m) const {
    if (sink != 0 && m.sink != sink)
        return false;
    if (minMsg == 0 && maxMsg == 0)
        return true;
    return m.msg >= minMsg && m.msg <= maxMsg;
}

ThreadLoop& ThreadLoop::Current() {
    // Made on a thread's first call and destroyed when that thread exits.
    thread_local ThreadLoop loop;
    return loop;
}

ThreadLoop::ThreadLoop() : mailbox_(std::make_shared<Mailbox>()) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    mailbox_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epollFd_ < 0 || mailbox_->wakeFd < 0 || timerFd_ < 0)
        ThrowSystemError("cannot create the thread's message loop");
    AddToEpoll(epollFd_, mailbox_->wakeFd, kWakeTag);
    AddToEpoll(epollFd_, timerFd_, kTimerTag);
}

// Sinks are unregistered first so Post no longer finds this mailbox. The wake descriptor is closed
// under the mailbox lock, so Append sees either an open descriptor or -1.
ThreadLoop::~ThreadLoop() {
    {
        std::lock_guard lock(Registry().mutex);
        for (const auto& [id, handler] : sinks_)
            Registry().sinks.erase(id);
    }
    close(timerFd_);
    close(epollFd_);
    // Other threads may still hold the mailbox for a moment; it closes its
    // descriptor only when the last of them lets go.
    std::lock_guard lock(mailbox_->mutex);
    close(mailbox_->wakeFd);
    mailbox_->wakeFd = -1;
}

SinkId ThreadLoop::CreateSink(Handler handler) {
    // Atomic, so sinks made on different threads get distinct ids.
    const SinkId id = nextSinkId++;
    sinks_.emplace(id, std::make_shared<Handler>(std::move(handler)));
    std::lock_guard lock(Registry().mutex);
    Registry().sinks.emplace(id, mailbox_);
    return id;
}

// Unregisters before dropping the sink's timers and queued messages, so no new post for it can
// land afterwards; the timerfd is then re-armed for the timers left.
void ThreadLoop::DestroySink(SinkId sink) {
    if (sinks_.erase(sink) == 0)
        return;
    {
        std::lock_guard lock(Registry().mutex);
        Registry().sinks.erase(sink);
    }
    std::erase_if(timers_, [sink](const auto& entry) { return entry.first.sink == sink; });
    ArmTimerFd();
    std::lock_guard lock(mailbox_->mutex);
    std::erase_if(mailbox_->queue, [sink](const LoopMessage& m) { return m.sink == sink; });
}

bool ThreadLoop::SinkExists(SinkId sink) const {
    return sinks_.count(sink) != 0;
}

// False for an unknown or destroyed sink, or a loop that is gone. The weak pointer is locked under
// the registry lock, but the append happens outside it.
bool ThreadLoop::Post(SinkId sink, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<Mailbox> mailbox;
    {
        std::lock_guard lock(Registry().mutex);
        auto it = Registry().sinks.find(sink);
        if (it == Registry().sinks.end())
            return false;
        mailbox = std::static_pointer_cast<Mailbox>(it->second.lock());
    }
    if (!mailbox)
        return false;
    mailbox->Append(LoopMessage{sink, msg, wParam, lParam, 0});
    return true;
}

// Sink 0 has no handler, so DispatchMessage drops the message; GetMessage returns false on it.
void ThreadLoop::PostQuit() {
    mailbox_->Append(LoopMessage{0, kQuitMessage, 0, 0, 0});
}

// Takes the first match in posting order; with remove false the message stays queued.
bool ThreadLoop::TakePosted(LoopMessage& out, const MessageFilter& filter, bool remove) {
    std::lock_guard lock(mailbox_->mutex);
    auto& queue = mailbox_->queue;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!filter.Matches(*it))
            continue;
        out = *it;
        if (remove)
            queue.erase(it);
        return true;
    }
    return false;
}

// The most overdue timer goes first, so that a timer that is always due
// again at once cannot keep the others from ever ticking.
bool ThreadLoop::TakeDueTimer(LoopMessage& out, const MessageFilter& filter, bool remove) {
    const auto now = Clock::now();
    TimerState* oldest = nullptr;
    for (auto& [key, state] : timers_) {
        LoopMessage m{key.sink, kTimerMessage, key.id, 0, 0};
        if (state.due > now || !filter.Matches(m) || (oldest && oldest->due <= state.due))
            continue;
        oldest = &state;
        out = m;
    }
    if (!oldest)
        return false;
    if (remove) {
        // Rescheduled from now, not from the old due time, so missed ticks collapse into one: with
        // interval 100, due 1000 and taken at 1350, it is next due at 1450. A peek without remove
        // leaves it due.
        oldest->due = now + oldest->interval;
        ArmTimerFd();
    }
    return true;
}

// A timeoutMs of 0 polls and -1 waits without limit. A failed epoll_wait gives n of -1 and handles
// nothing. Events beyond 64 stay ready for the next call.
void ThreadLoop::CollectInput(int timeoutMs) {
    epoll_event events[64];
    const int n = epoll_wait(epollFd_, events, 64, timeoutMs);
    for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
            Drain(mailbox_->wakeFd);
        } else if (tag == kTimerTag) {
            Drain(timerFd_);
        } else if (auto id = watchIds_.find(tag); id != watchIds_.end()) {
            // Held by value: the callback may unwatch its own descriptor.
            const std::shared_ptr<FdCallback> onReady = watches_.at(id->second).onReady;
            (*onReady)(events[i].events);
        }
    }
}

// For a descriptor already watched, this replaces the callback and the events but keeps the id.
// For a new one, a failed add throws and records nothing.
void ThreadLoop::WatchFd(int fd, std::uint32_t events, FdCallback onReady) {
    epoll_event ev{};
    ev.events = events;
    auto it = watches_.find(fd);
    if (it != watches_.end()) {
        it->second.onReady = std::make_shared<FdCallback>(std::move(onReady));
        ev.data.u64 = it->second.id;
        epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
        return;
    }
    const std::uint64_t id = nextWatchId_++;
    ev.data.u64 = id;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        ThrowSystemError("epoll_ctl");
    watches_.emplace(fd, FdWatch{id, std::make_shared<FdCallback>(std::move(onReady))});
    watchIds_.emplace(id, fd);
}

void ThreadLoop::ModifyFd(int fd, std::uint32_t events) {
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = it->second.id;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
}

// Erasing the id also makes CollectInput skip any event for it that is still pending in the
// current batch.
void ThreadLoop::UnwatchFd(int fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    watchIds_.erase(it->second.id);
    watches_.erase(it);
}

// Runs ready descriptor callbacks as a side effect, and posted messages win over due timers.
bool ThreadLoop::PeekMessage(LoopMessage& out, const MessageFilter& filter, bool remove) {
    CollectInput(0);
    return TakePosted(out, filter, remove) || TakeDueTimer(out, filter, remove);
}

// Affects posted messages only; timers are not touched.
void ThreadLoop::RemoveMessages(const std::function<bool(const LoopMessage&)>& match) {
    std::lock_guard lock(mailbox_->mutex);
    std::erase_if(mailbox_->queue, match);
}

// The quit message is still returned in out. The loop is needed because a wake-up from a watched
// descriptor may yield no message.
bool ThreadLoop::GetMessage(LoopMessage& out) {
    while (!PeekMessage(out))
        CollectInput(-1);
    return out.msg != kQuitMessage;
}

// A negative timeoutMs waits without limit. With 250, after 100 ms of wake-ups that bring no
// message, the next wait is 150; with 0, it is a single check.
bool ThreadLoop::WaitForInput(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (HasWork())
            return true;
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            wait = static_cast<int>(left);
        }
        CollectInput(wait);
    }
}

bool ThreadLoop::HasWork() {
    LoopMessage ignored;
    // Matches anything and removes nothing, but still runs descriptor callbacks.
    return PeekMessage(ignored, {}, false);
}

// Messages for unknown sinks, the quit message included, are dropped.
void ThreadLoop::DispatchMessage(LoopMessage& message) {
    auto it = sinks_.find(message.sink);
    if (it == sinks_.end())
        return;
    // Keep the handler alive even if it destroys its own sink.
    const std::shared_ptr<Handler> handler = it->second;
    (*handler)(message);
}

bool ThreadLoop::SetTimer(SinkId sink, std::uintptr_t timerId, std::uint32_t intervalMs) {
    // A zero interval would always be due, so it is refused. Setting an existing id again restarts
    // it from now.
    if (intervalMs == 0 || !SinkExists(sink))
        return false;
    const std::chrono::milliseconds interval(intervalMs);
    timers_[TimerKey{sink, timerId}] = TimerState{interval, Clock::now() + interval};
    ArmTimerFd();
    return true;
}

bool ThreadLoop::KillTimer(SinkId sink, std::uintptr_t timerId) {
    const bool existed = timers_.erase(TimerKey{sink, timerId}) != 0;
    ArmTimerFd();
    return existed;
}

int ThreadLoop::MillisecondsToNextTimer() const {
    if (timers_.empty())
        return -1;
    auto next = Clock::time_point::max();
    for (const auto& [key, state] : timers_)
        next = std::min(next, state.due);
    // Rounded up so a wait of this length does not wake too early: 1.2 ms left gives 2. An overdue
    // timer gives 0, and no timers give -1, for epoll's wait without limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Arms the timerfd for the earliest due time as an absolute time; 5.25 s gives tv_sec 5 and
// tv_nsec 250000000. With no timers the zero spec disarms it.
void ThreadLoop::ArmTimerFd() {
    itimerspec spec{};
    if (!timers_.empty()) {
        auto next = Clock::time_point::max();
        for (const auto& [key, state] : timers_)
            next = std::min(next, state.due);
        // steady_clock is CLOCK_MONOTONIC on Linux, so its epoch is the timerfd's.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
        spec.it_value.tv_sec = ns / 1000000000;
        spec.it_value.tv_nsec = ns % 1000000000;
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;  // all zero would disarm
    }
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

}  // namespace platform

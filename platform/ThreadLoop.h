// The per-thread message loop every message-driven component runs on.
//
// Each thread has one ThreadLoop, created on first use. It holds a FIFO queue
// of records (sink, message id, WParam, LParam) that any thread may append
// to, the periodic timers of the thread's sinks, and one epoll set that
// holds an eventfd (woken by posts from other threads), a timerfd (armed for
// the earliest due timer) and, later, the thread's sockets. A sink is an
// opaque 64-bit id with a handler on the owning thread; ids are never
// reused, so a record for a sink that is gone can never reach a new one.
//
// Readiness of the epoll set is turned into records at the tail of the queue
// when the owner collects input (peek, get or wait), never from inside a call
// that started the work: completion is always delivered from the loop.
//
// Timer records follow the windowing convention: a timer produces a record
// only when no posted record waits, at most one per timer at a time, and the
// next period is counted from the moment the record was taken, so a long
// handler never causes a burst of catch-up ticks. Of several due timers the
// most overdue goes first, so none starves.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

using SinkId = std::uint64_t;

struct LoopMessage {
    SinkId sink = 0;
    std::uint32_t msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::intptr_t result = 0;
};

// Message ids with a fixed meaning in every loop.
constexpr std::uint32_t kQuitMessage = 18;
constexpr std::uint32_t kTimerMessage = 275;
// The first id a component may reserve for its own messages.
constexpr std::uint32_t kFirstUserMessage = 1024;

// Which records a removal takes: sink 0 means any sink; minMsg = maxMsg = 0
// means any id.
struct MessageFilter {
    SinkId sink = 0;
    std::uint32_t minMsg = 0;
    std::uint32_t maxMsg = 0;
    bool Matches(const LoopMessage& m) const;
};

class ThreadLoop {
public:
    using Handler = std::function<void(LoopMessage&)>;

    // The calling thread's loop, created on first use.
    static ThreadLoop& Current();

    ThreadLoop(const ThreadLoop&) = delete;
    ThreadLoop& operator=(const ThreadLoop&) = delete;
    ~ThreadLoop();

    // Creates a sink on this loop whose records go to handler. Owner thread only.
    SinkId CreateSink(Handler handler);
    // Removes the sink with its timers and every record still queued for it.
    void DestroySink(SinkId sink);
    bool SinkExists(SinkId sink) const;

    // Appends a record to the queue of the loop that owns sink. Any thread.
    // Returns false when the sink does not exist (any more).
    static bool Post(SinkId sink, std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    // Appends the quit record (sink 0, kQuitMessage) to this loop's queue.
    void PostQuit();

    // Takes the first record that matches filter without waiting; with
    // remove false it is only copied. False when there is none.
    bool PeekMessage(LoopMessage& out, const MessageFilter& filter = {}, bool remove = true);
    // Removes every queued record for which match is true. Owner thread only.
    void RemoveMessages(const std::function<bool(const LoopMessage&)>& match);
    // Waits for the next record and takes it. False when it is the quit record.
    bool GetMessage(LoopMessage& out);
    // Waits up to timeoutMs (negative: without limit) for a record to become
    // available. True when one is.
    bool WaitForInput(int timeoutMs);
    // Hands a record to its sink's handler; records of unknown sinks are dropped.
    void DispatchMessage(LoopMessage& message);

    // Periodic timer timerId on sink; setting it again restarts it with the
    // new interval. False when the sink is unknown or interval is 0.
    bool SetTimer(SinkId sink, std::uintptr_t timerId, std::uint32_t intervalMs);
    bool KillTimer(SinkId sink, std::uintptr_t timerId);

    // Watches a descriptor in the loop's epoll set: onReady runs on the owner
    // thread, from inside the collection of input (peek, get or wait), with
    // the epoll events that are ready. It may only post records, never call
    // handlers. Watching a watched descriptor again changes its events and
    // callback. Owner thread only.
    using FdCallback = std::function<void(std::uint32_t events)>;
    void WatchFd(int fd, std::uint32_t events, FdCallback onReady);
    void ModifyFd(int fd, std::uint32_t events);
    void UnwatchFd(int fd);

    // A descriptor that becomes readable when the loop has input to collect;
    // for watching the loop from another event loop (the window toolkit's).
    int Fd() const { return epollFd_; }
    // Whether a record can be taken now, after collecting pending input.
    bool HasWork();
    // Milliseconds until the next timer is due, -1 when there is none.
    int MillisecondsToNextTimer() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Mailbox;
    struct TimerKey {
        SinkId sink;
        std::uintptr_t id;
        auto operator<=>(const TimerKey&) const = default;
    };
    struct TimerState {
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    ThreadLoop();
    bool TakePosted(LoopMessage& out, const MessageFilter& filter, bool remove);
    bool TakeDueTimer(LoopMessage& out, const MessageFilter& filter, bool remove);
    void CollectInput(int timeoutMs);
    void ArmTimerFd();

    std::shared_ptr<Mailbox> mailbox_;
    std::map<SinkId, std::shared_ptr<Handler>> sinks_;
    std::map<TimerKey, TimerState> timers_;
    struct FdWatch {
        std::uint64_t id;
        std::shared_ptr<FdCallback> onReady;
    };
    std::map<int, FdWatch> watches_;
    std::map<std::uint64_t, int> watchIds_;  // epoll data -> descriptor
    std::uint64_t nextWatchId_ = 3;          // 1 and 2 tag the wake and timer descriptors
    int epollFd_ = -1;
    int timerFd_ = -1;
};

}  // namespace platform

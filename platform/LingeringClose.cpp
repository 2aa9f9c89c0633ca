/*
 * Hands each descriptor given to CloseWhenDelivered to a per-thread Lingerer. The Lingerer keeps
 * the descriptor in a map keyed by descriptor, watches it on the thread's loop, and calls Advance
 * whenever the loop reports it ready. One timerfd is armed at the earliest deadline of all closing
 * descriptors, so Expire can drop those that stalled. Everything runs on the thread whose loop it
 * uses, and the Lingerer exists only after that thread first calls in.
 */
#include "platform/LingeringClose.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>

#include "platform/ThreadLoop.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// One thread's connections on their way out. Everything runs on that
// thread, from the collection of its loop's input.
class Lingerer {
public:
    Lingerer() : loop_(ThreadLoop::Current()) {
        // Without a timer no deadline could be enforced, so Add then closes every descriptor at
        // once instead of lingering.
        timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timerFd_ >= 0)
            loop_.WatchFd(timerFd_, EPOLLIN, [this](std::uint32_t) { Expire(); });
    }

    // Built after the thread's loop, so destroyed before it.
    ~Lingerer() {
        // Whatever is still lingering when the thread ends is closed as it stands, delivered or
        // not.
        for (const auto& entry : closing_) {
            loop_.UnwatchFd(entry.first);
            close(entry.first);
        }
        if (timerFd_ >= 0) {
            loop_.UnwatchFd(timerFd_);
            close(timerFd_);
        }
    }

    void Add(int fd, std::string unsent) {
        // A close must never block the loop, whatever linger the owner set.
        const linger off{0, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        Closing c;
        c.unsent = std::move(unsent);
        // A close that finishes right away is never registered: the descriptor is closed and the
        // map stays untouched.
        if (Advance(fd, c) || timerFd_ < 0) {
            close(fd);
            return;
        }
        const std::uint32_t events = Events(c);
        closing_.emplace(fd, std::move(c));
        // The callback captures the descriptor, not the entry, and looks it up again, because the
        // entry may have been removed by then.
        loop_.WatchFd(fd, events, [this, fd](std::uint32_t) { OnReady(fd); });
        Arm();
    }

    std::size_t Count() const { return closing_.size(); }

private:
    struct Closing {
        std::string unsent;
        std::size_t sent = 0;
        bool shut = false;     // our sending side is shut down
        bool peerShut = false;  // the peer's is
        Clock::time_point deadline = Clock::now() + kLingerLimit;
    };

    static std::uint32_t Events(const Closing& c) {
        // Once the peer has shut down there is nothing left to read, and once our side is shut
        // there is nothing left to write, so each side's events are dropped when that side is
        // done.
        std::uint32_t events = c.peerShut ? 0 : EPOLLIN | EPOLLRDHUP;
        if (!c.shut)
            events |= EPOLLOUT;
        return events;
    }

    // Moves the close on as far as the connection lets it now; true when
    // it is over (everything delivered and the peer done, or the
    // connection broken).
    static bool Advance(int fd, Closing& c) {
        bool progress = false;
        while (c.sent < c.unsent.size()) {
            // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE; the failure shows up
            // here as an error instead.
            const ssize_t n = send(fd, c.unsent.data() + c.sent, c.unsent.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                progress = true;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                // A zero-byte send or any error other than EINTR or EAGAIN counts as a broken
                // connection.
                return true;
            }
        }
        if (!c.shut && c.sent == c.unsent.size()) {
            // Swapping with an empty string releases the buffer's memory, not just its contents.
            std::string().swap(c.unsent);
            c.sent = 0;
            shutdown(fd, SHUT_WR);
            c.shut = true;
        }
        while (!c.peerShut) {
            char scratch[16384];
            const ssize_t n = recv(fd, scratch, sizeof scratch, 0);
            if (n > 0) {
                progress = true;
            } else if (n == 0) {
                c.peerShut = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                return true;
            }
        }
        // Every byte moved in either direction restarts the kLingerLimit (60 s) window, so only a
        // stalled peer times out.
        if (progress)
            c.deadline = Clock::now() + kLingerLimit;
        return c.shut && c.peerShut;
    }

    void OnReady(int fd) {
        auto it = closing_.find(fd);
        if (it == closing_.end())
            return;
        if (Advance(fd, it->second)) {
            Remove(it);
            return;
        }
        loop_.ModifyFd(fd, Events(it->second));
        Arm();
    }

    void Remove(std::map<int, Closing>::iterator it) {
        loop_.UnwatchFd(it->first);
        close(it->first);
        closing_.erase(it);
    }

    void Expire() {
        std::uint64_t ticks;
        // Reading the expiry count clears the timer's readiness; the count itself is not needed.
        [[maybe_unused]] auto n = read(timerFd_, &ticks, sizeof ticks);
        const auto now = Clock::now();
        for (auto it = closing_.begin(); it != closing_.end();) {
            // Remove erases the entry, so the next iterator is taken before the call.
            auto next = std::next(it);
            if (it->second.deadline <= now)
                Remove(it);
            it = next;
        }
        Arm();
    }

    // The timer goes off at the earliest deadline.
    void Arm() {
        // An all-zero setting disarms the timer when nothing is closing.
        itimerspec spec{};
        if (!closing_.empty()) {
            auto next = Clock::time_point::max();
            for (const auto& entry : closing_)
                next = std::min(next, entry.second.deadline);
            // steady_clock is CLOCK_MONOTONIC on Linux.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
            spec.it_value.tv_sec = ns / 1000000000;
            spec.it_value.tv_nsec = ns % 1000000000;
        }
        // TFD_TIMER_ABSTIME makes the value an absolute point on CLOCK_MONOTONIC, which matches
        // steady_clock's epoch.
        timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    ThreadLoop& loop_;
    int timerFd_ = -1;
    std::map<int, Closing> closing_;
};

Lingerer& ThisThread() {
    // There is one Lingerer per thread, built on the thread's first call and destroyed when the
    // thread exits.
    thread_local Lingerer lingerer;
    return lingerer;
}

}  // namespace

void CloseWhenDelivered(int fd, std::string unsent) {
    ThisThread().Add(fd, std::move(unsent));
}

std::size_t LingeringCount() {
    return ThisThread().Count();
}

}  // namespace platform

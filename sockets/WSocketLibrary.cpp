#include "sockets/WSocketLibrary.h"

#include <mutex>

namespace {

struct LibraryState {
    int count = 0;
    bool started = false;
    std::uint8_t reqVerLow = 1;
    std::uint8_t reqVerHigh = 1;
    std::uint16_t startedVersion = 0;
};

struct GuardedState {
    std::mutex lock;
    LibraryState state;
};

// Built on first use, so that sockets created by static objects of other
// files find it ready. Not inside the template below: each instantiation
// would get a state of its own.
GuardedState& TheState() {
    static GuardedState guarded;
    return guarded;
}

// Runs f on the one state under the one lock.
template <typename F>
auto WithState(F f) {
    GuardedState& g = TheState();
    std::lock_guard guard(g.lock);
    return f(g.state);
}

bool SetVersionByte(std::uint8_t LibraryState::*field, std::uint8_t value) {
    return WithState([&](LibraryState& s) {
        if (s.*field == value)
            return true;
        if (s.started)
            return false;
        s.*field = value;
        return true;
    });
}

}  // namespace

int WSocketGCount() {
    return WithState([](LibraryState& s) { return s.count; });
}

void WSocketAddRef() {
    WithState([](LibraryState& s) { ++s.count; });
}

int WSocketRelease() {
    return WithState([](LibraryState& s) { return --s.count; });
}

bool WSocketIsDLLLoaded() {
    return WithState([](LibraryState& s) { return s.started; });
}

void LoadSocketLibrary() {
    WithState([](LibraryState& s) {
        if (s.started)
            return;
        s.started = true;
        s.startedVersion = static_cast<std::uint16_t>(s.reqVerLow | (s.reqVerHigh << 8));
    });
}

void UnloadSocketLibrary() {
    WithState([](LibraryState& s) {
        if (!s.started || s.count != 0)
            return;
        s.started = false;
        s.startedVersion = 0;
    });
}

std::uint16_t WSocketStartedVersion() {
    return WithState([](LibraryState& s) { return s.startedVersion; });
}

std::uint8_t GetReqVerLow() {
    return WithState([](LibraryState& s) { return s.reqVerLow; });
}

std::uint8_t GetReqVerHigh() {
    return WithState([](LibraryState& s) { return s.reqVerHigh; });
}

bool SetReqVerLow(std::uint8_t value) {
    return SetVersionByte(&LibraryState::reqVerLow, value);
}

bool SetReqVerHigh(std::uint8_t value) {
    return SetVersionByte(&LibraryState::reqVerHigh, value);
}

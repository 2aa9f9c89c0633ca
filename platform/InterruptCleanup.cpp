#include "platform/InterruptCleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace platform {

namespace {

struct TSlot {
    std::atomic<bool> claimed{false};  // owned by a TRemoveOnInterrupt
    std::atomic<bool> armed{false};    // path is complete and may be removed
    char path[PATH_MAX];
};

TSlot gSlots[8];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterrupt(int aSignal) {
    const int savedErrno = errno;
    for (TSlot& slot : gSlots)
        if (slot.armed.load())
            ::unlink(slot.path);
    // End as the signal would have without a handler.
    std::signal(aSignal, SIG_DFL);
    ::raise(aSignal);
    errno = savedErrno;
}

}  // namespace

void RemoveFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has
    // cleaned up, then ends the process.
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TRemoveOnInterrupt::TRemoveOnInterrupt(const std::string& aPath) : slot_(-1) {
    if (aPath.size() >= PATH_MAX)
        return;
    for (int i = 0; i < static_cast<int>(std::size(gSlots)); ++i) {
        bool expected = false;
        if (gSlots[i].claimed.compare_exchange_strong(expected, true)) {
            std::memcpy(gSlots[i].path, aPath.c_str(), aPath.size() + 1);
            gSlots[i].armed.store(true);
            slot_ = i;
            return;
        }
    }
}

TRemoveOnInterrupt::~TRemoveOnInterrupt() {
    if (slot_ < 0)
        return;
    gSlots[slot_].armed.store(false);
    gSlots[slot_].claimed.store(false);
}

}  // namespace platform

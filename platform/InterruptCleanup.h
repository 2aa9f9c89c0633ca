// Removing half-written files when the user interrupts the program.
//
// A program that writes files under temporary names (an extractor, a
// download) registers each such file while it is being written. Once
// RemoveFilesOnInterrupt has been called, SIGINT, SIGTERM and SIGHUP first
// remove every file registered at that moment and then end the process by
// the same signal, as if there had been no handler, so the caller of the
// program still sees what ended it.
//
// The registry is a few fixed slots that the signal handler reads without
// locks or allocation; a path too long for a slot, or a registration while
// every slot is taken, is simply not removed on an interrupt.
#pragma once

#include <string>

namespace platform {

// Installs the handlers; calling it again changes nothing.
void RemoveFilesOnInterrupt();

// Keeps aPath registered for removal on an interrupt while it lives.
class TRemoveOnInterrupt {
public:
    explicit TRemoveOnInterrupt(const std::string& aPath);
    ~TRemoveOnInterrupt();
    TRemoveOnInterrupt(const TRemoveOnInterrupt&) = delete;
    TRemoveOnInterrupt& operator=(const TRemoveOnInterrupt&) = delete;

private:
    int slot_;  // -1 when nothing could be registered
};

}  // namespace platform

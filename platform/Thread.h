// A thread of the process's own, for the few background workers the
// components need (the clocks of thread timers). Start runs Execute on a new
// thread that carries the given name (at most 15 characters are kept; that
// is what debuggers and "top -H" show).
//
// Ending: Terminate asks, Execute looks at Terminated and returns, WaitFor
// joins. A derived class must end and join its thread in its own
// destructor, while its Execute can still run: the destructor here only
// joins a thread that was left running, as a last resort.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace platform {

class Thread {
public:
    explicit Thread(std::string name);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread; throws std::runtime_error with the system's text
    // when it cannot be created.
    void Start();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Waits until Execute has returned; returns at once when the thread was
    // never started or has been joined already.
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    std::string name_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

}  // namespace platform

/*
 * Start runs Execute on a std::thread named from name_. WaitFor joins it, except from that thread
 * itself, where joining would throw.
 */
#include "platform/Thread.h"

#include <pthread.h>

#include <stdexcept>
#include <system_error>

namespace platform {

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() {
    WaitFor();
}

void Thread::Start() {
    try {
        thread_ = std::thread([this] {
            // A pthread name holds 15 characters plus its terminator; a longer one makes the call
            // fail.
            pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
            Execute();
        });
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("cannot start a thread: ") + e.what());
    }
}

void Thread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

}  // namespace platform

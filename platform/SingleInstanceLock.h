// A named lock that only one process of the user can hold at a time: an
// exclusive flock on a lock file named after the lock, in the user's runtime
// folder. The lock is held until the object is destroyed or the process ends
// (the kernel drops it with the descriptor, also after a crash).
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another process holds the lock.
    bool Acquired() const { return acquired_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool acquired_ = false;
};

}  // namespace platform

// A named lock that only one process of the user can hold at a time: an
// exclusive flock on a lock file named after the lock, in the user's runtime
// folder. The lock is held until the object is destroyed or the process ends
// (the kernel drops it with the descriptor, also after a crash).
//
// In the shared /tmp anybody may create the file first. The file is
// therefore opened without following a symbolic link and used only when it
// is a regular file of our own; otherwise the lock is unusable, and the
// caller decides whether to go on without it.
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this object holds the lock.
    bool Acquired() const { return acquired_; }
    // Why the lock file cannot be used (it belongs to another user, it is a
    // link or no regular file, it cannot be opened); empty when it can. Not
    // acquired with no problem means another process holds the lock.
    const std::string& Problem() const { return problem_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string problem_;
    int fd_ = -1;
    bool acquired_ = false;
};

}  // namespace platform

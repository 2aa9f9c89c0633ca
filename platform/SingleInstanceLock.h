// A lock that only one process can hold at a time: an exclusive flock on a
// lock file. The lock is held until the object is destroyed or the process
// ends (the kernel drops it with the descriptor, also after a crash).
//
// Whoever can write the folder may have put something else under the name
// first. The file is therefore opened without following a symbolic link
// and used only when it is a regular file of our own; otherwise the lock is
// unusable, and the caller decides whether to go on without it.
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    // Locks the file at path, creating it (readable by its owner only) when
    // it is not there.
    explicit SingleInstanceLock(std::string path);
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

#include "platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>


namespace platform {

namespace {

// Why the open lock file must not be used; empty when it may.
std::string ProblemOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    return {};
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0)
        problem_ = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    else
        problem_ = ProblemOf(fd_);
    if (!problem_.empty()) {
        problem_ = "Cannot use the lock file " + path_ + ": " + problem_;
        return;
    }
    int rc;
    do
        rc = flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    acquired_ = rc == 0;
    if (!acquired_ && errno != EWOULDBLOCK)
        problem_ = "Cannot lock " + path_ + ": " + std::strerror(errno);
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace platform

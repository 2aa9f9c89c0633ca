#include "platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UserFolders.h"

namespace platform {

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    const std::string folder = UserRuntimeFolder();
    // /tmp is shared by all users: the user id keeps one user's lock from
    // blocking another's.
    path_ = folder == "/tmp" ? folder + "/" + name + "-" + std::to_string(getuid()) + ".lock"
                             : folder + "/" + name + ".lock";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Without a lock file we cannot tell; running twice is better than not at all.
        acquired_ = true;
        return;
    }
    int rc;
    do
        rc = flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    acquired_ = rc == 0;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace platform

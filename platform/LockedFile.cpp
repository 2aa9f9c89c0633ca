/*
 * Wraps one descriptor opened for appending and holds an exclusive flock on it from construction
 * to destruction. Reads use pread at explicit offsets, so they leave the file position alone, and
 * O_APPEND sends every write to the end.
 */
#include "platform/LockedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

LockedFile::LockedFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
        ThrowErrno(errno, path);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // flock reports a lock held elsewhere as EWOULDBLOCK, and mapping it to EBUSY gives the
        // "busy" message. The error is saved before close can overwrite errno.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd_);
        ThrowErrno(error, path);
    }
}

LockedFile::~LockedFile() {
    ::close(fd_);  // also releases the lock
}

std::string LockedFile::ReadHead(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // n == 0 is end of file, so a file shorter than count yields a shorter string.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

void LockedFile::Truncate() {
    if (::ftruncate(fd_, 0) != 0)
        ThrowErrno(errno, "truncate");
}

std::uint64_t LockedFile::Size() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        ThrowErrno(errno, "fstat");
    return static_cast<std::uint64_t>(info.st_size);
}

void LockedFile::Append(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes after what was accepted.
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno(errno, "write");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace platform

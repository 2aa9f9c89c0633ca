#include "platform/TempFileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileStream.h"

namespace platform {

TTempFileStream::TTempFileStream(const std::string& aFolder) {
    // A hidden name, so that a listing of the folder during extraction does
    // not show half-written files under plausible names.
    std::string pattern = (aFolder.empty() ? std::string(".") : aFolder) + "/.kt-part-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
    fileName_ = pattern;
}

TTempFileStream::~TTempFileStream() { Discard(); }

void TTempFileStream::Discard() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(fileName_.c_str());
}

std::size_t TTempFileStream::Read(void* aBuffer, std::size_t aCount) {
    for (;;) {
        const ssize_t got = ::read(fd_, aBuffer, aCount);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw EReadError(std::string("Stream read error: ") + std::strerror(errno));
    }
}

std::size_t TTempFileStream::Write(const void* aBuffer, std::size_t aCount) {
    for (;;) {
        const ssize_t put = ::write(fd_, aBuffer, aCount);
        if (put >= 0)
            return static_cast<std::size_t>(put);
        if (errno != EINTR)
            throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
    }
}

std::int64_t TTempFileStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    const int whence = aOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                       : aOrigin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                           : SEEK_END;
    const off_t position = ::lseek(fd_, static_cast<off_t>(aOffset), whence);
    if (position < 0)
        throw EFilerError("Cannot seek in file \"" + fileName_ + "\". " + std::strerror(errno));
    return static_cast<std::int64_t>(position);
}

std::int64_t TTempFileStream::Size() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw EFilerError("Cannot read the size of file \"" + fileName_ + "\". " + std::strerror(errno));
    return static_cast<std::int64_t>(info.st_size);
}

void TTempFileStream::SetSize(std::int64_t aSize) {
    if (::ftruncate(fd_, static_cast<off_t>(aSize)) != 0)
        throw EFilerError("Cannot resize file \"" + fileName_ + "\". " + std::strerror(errno));
}

bool TTempFileStream::SetMode(unsigned aMode) { return ::fchmod(fd_, static_cast<mode_t>(aMode)) == 0; }

bool TTempFileStream::SetTime(std::int64_t aUnixTime) {
    struct timespec times[2] {};
    times[0].tv_sec = static_cast<time_t>(aUnixTime);
    times[1].tv_sec = static_cast<time_t>(aUnixTime);
    return ::futimens(fd_, times) == 0;
}

void TTempFileStream::CommitAs(const std::string& aTarget) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(fileName_.c_str(), aTarget.c_str()) != 0) {
        const int error = errno;
        ::unlink(fileName_.c_str());
        throw EWriteError("Cannot write file \"" + aTarget + "\". " + std::strerror(error));
    }
}

}  // namespace platform

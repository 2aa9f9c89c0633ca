#include "platform/TempFileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileStream.h"

namespace platform {

namespace {

// A hidden name, so that a listing of the folder during extraction does not
// show half-written files under plausible names.
std::pair<int, std::string> CreateUniqueIn(const std::string& aFolder) {
    std::string pattern = (aFolder.empty() ? std::string(".") : aFolder) + "/.kt-part-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
    return {fd, pattern};
}

}  // namespace

TTempFileStream::TTempFileStream(const std::string& aFolder) : TTempFileStream(CreateUniqueIn(aFolder)) {}

TTempFileStream::TTempFileStream(std::pair<int, std::string> aCreated)
    : TFileStream(aCreated.first, std::move(aCreated.second)) {}

TTempFileStream::~TTempFileStream() { Discard(); }

void TTempFileStream::Discard() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(fileName_.c_str());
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

#include "platform/TempFileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/FileStream.h"

namespace platform {

namespace {

// A hidden name, so that a listing of the folder during extraction does not
// show half-written files under plausible names.
constexpr std::string_view kNamePrefix = ".kt-part-";
constexpr std::string_view kUniqueSuffix = "XXXXXX";

bool IsTemporaryName(std::string_view name) {
    return name.size() == kNamePrefix.size() + kUniqueSuffix.size() && name.starts_with(kNamePrefix);
}

std::pair<int, std::string> CreateUniqueIn(const std::string& aFolder) {
    std::string pattern = (aFolder.empty() ? std::string(".") : aFolder) + "/" + std::string(kNamePrefix) +
                          std::string(kUniqueSuffix);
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

std::vector<std::string> TTempFileStream::RemoveLeftovers(const std::string& aFolder) {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    std::error_code ec;
    // Symbolic links to folders are not followed: only what lies below aFolder counts.
    for (fs::recursive_directory_iterator it(aFolder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (IsTemporaryName(it->path().filename().string()) && it->is_regular_file(statError) &&
            ::unlink(it->path().c_str()) == 0)
            removed.push_back(it->path().string());
    }
    return removed;
}

}  // namespace platform

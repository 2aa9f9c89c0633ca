#include "platform/TempFileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/SymbolicLinks.h"

namespace platform {

namespace {

// A hidden name, so that a listing of the folder during extraction does not
// show half-written files under plausible names.
constexpr std::string_view kNamePrefix = ".kt-part-";
constexpr std::string_view kUniqueSuffix = "XXXXXX";

bool IsTemporaryName(std::string_view name) {
    return name.size() == kNamePrefix.size() + kUniqueSuffix.size() && name.starts_with(kNamePrefix);
}

// A nameless file is named through /proc/self/fd; without /proc it could
// never get its name, so none is made then.
bool CanNameOpenFiles() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

std::string FolderOrCurrent(const std::string& aFolder) { return aFolder.empty() ? std::string(".") : aFolder; }

// A nameless file where the folder's file system makes them, else a file
// under a unique hidden name; any failure of the first (no O_TMPFILE, or a
// folder that cannot be written) is left to the second to report.
auto CreateIn(const std::string& aFolder, unsigned aMode) {
    struct TCreated {
        int fd;
        std::string name;
        bool named;
    };
    const std::string folder = FolderOrCurrent(aFolder);
    if (CanNameOpenFiles()) {
        // Nobody can open a nameless file, so it may have its final mode
        // from the start; the umask takes only bits the caller chose to give.
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, aMode & ~ProcessUmask());
        if (fd >= 0) {
            if ((aMode & ProcessUmask()) != 0)
                ::fchmod(fd, aMode);
            return TCreated{fd, "/proc/self/fd/" + std::to_string(fd), false};
        }
    }
    std::string pattern = folder + "/" + std::string(kNamePrefix) + std::string(kUniqueSuffix);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
    if (aMode != 0600)
        ::fchmod(fd, aMode);
    return TCreated{fd, pattern, true};
}

[[noreturn]] void ThrowWriteError(const std::string& aTarget, int aError) {
    throw EWriteError("Cannot write file \"" + aTarget + "\". " + std::strerror(aError));
}

}  // namespace

TTempFileStream::TTempFileStream(const std::string& aFolder, unsigned aMode) : TFileStream(-1, std::string()) {
    auto created = CreateIn(aFolder, aMode);
    fd_ = created.fd;
    fileName_ = std::move(created.name);
    named_ = created.named;
    if (named_)
        removeOnInterrupt_ = std::make_unique<TRemoveOnInterrupt>(fileName_);
}

TTempFileStream::~TTempFileStream() { Discard(); }

void TTempFileStream::Discard() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    if (named_)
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
    if (named_)
        CommitNamed(aTarget);
    else
        CommitNameless(aTarget);
}

void TTempFileStream::CommitNamed(const std::string& aTarget) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || ::rename(fileName_.c_str(), aTarget.c_str()) != 0) {
        const int error = errno;
        ::unlink(fileName_.c_str());
        ThrowWriteError(aTarget, error);
    }
}

// The name must come before the descriptor is closed (that would end the
// file), so a failing close removes the name again.
void TTempFileStream::CommitNameless(const std::string& aTarget) {
    try {
        ReplaceWithOpenFile(fd_, aTarget);
    } catch (const EInOutError& e) {
        ::close(std::exchange(fd_, -1));
        ThrowWriteError(aTarget, e.ErrorCode());
    }
    CloseLinked(aTarget);
}

bool TTempFileStream::CommitAsNew(const std::string& aTarget) {
    if (named_ || LinkOpenFile(fd_, aTarget) != 0)
        return false;
    CloseLinked(aTarget);
    return true;
}

void TTempFileStream::CloseLinked(const std::string& aTarget) {
    if (::close(std::exchange(fd_, -1)) != 0) {
        const int error = errno;
        ::unlink(aTarget.c_str());
        ThrowWriteError(aTarget, error);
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

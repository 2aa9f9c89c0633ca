/*
 * Implements TFileStream directly on a POSIX descriptor. The constructor opens the file or throws,
 * so a stream built from a name always holds an open descriptor, which the destructor closes. Each
 * method wraps one kind of system call on that descriptor and turns a failure into an exception
 * carrying the system's text.
 */
#include "platform/FileStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

TFileStream::TFileStream(const std::string& aFileName, TFileMode aMode) : fileName_(aFileName) {
    // O_CLOEXEC keeps the descriptor from passing into programs this process starts.
    int flags = O_CLOEXEC;
    switch (aMode) {
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    // The 0666 mode only matters when O_CREAT makes the file, and the umask is taken from it.
    fd_ = ::open(aFileName.c_str(), flags, 0666);
    if (fd_ < 0) {
        // errno becomes text at once, before building the message strings can change it.
        const std::string text = SystemText(errno);
        if (aMode == TFileMode::fmCreate)
            throw EFCreateError("Cannot create file \"" + aFileName + "\". " + text);
        throw EFOpenError("Cannot open file \"" + aFileName + "\". " + text);
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t TFileStream::Read(void* aBuffer, std::size_t aCount) {
    for (;;) {
        // Retried on EINTR. It returns 0 at the end of the file, or the count of one read, which
        // may be less than aCount.
        const ssize_t got = ::read(fd_, aBuffer, aCount);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw EReadError("Stream read error: " + SystemText(errno));
    }
}

std::size_t TFileStream::Write(const void* aBuffer, std::size_t aCount) {
    for (;;) {
        // One write per call, so the returned count may be smaller than aCount and the caller
        // writes the rest.
        const ssize_t put = ::write(fd_, aBuffer, aCount);
        if (put >= 0)
            return static_cast<std::size_t>(put);
        if (errno != EINTR)
            throw EWriteError("Stream write error: " + SystemText(errno));
    }
}

std::int64_t TFileStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    int whence = SEEK_SET;
    if (aOrigin == TSeekOrigin::soCurrent)
        whence = SEEK_CUR;
    else if (aOrigin == TSeekOrigin::soEnd)
        whence = SEEK_END;
    // Any origin other than soCurrent or soEnd counts from the start of the file.
    const off_t position = ::lseek(fd_, static_cast<off_t>(aOffset), whence);
    if (position < 0)
        throw EFilerError("Cannot seek in file \"" + fileName_ + "\". " + SystemText(errno));
    return static_cast<std::int64_t>(position);
}

std::int64_t TFileStream::Size() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw EFilerError("Cannot read the size of file \"" + fileName_ + "\". " + SystemText(errno));
    return static_cast<std::int64_t>(info.st_size);
}

void TFileStream::SetSize(std::int64_t aSize) {
    // ftruncate does not move the position.
    if (::ftruncate(fd_, aSize) != 0)
        throw EFilerError("Cannot resize file \"" + fileName_ + "\". " + SystemText(errno));
}

void TFileStream::Sync() {
    // fdatasync flushes the data and the metadata needed to read it back, such as the size, but
    // may skip the times.
    if (::fdatasync(fd_) != 0)
        throw EWriteError("Cannot write file \"" + fileName_ + "\" to the disk. " + SystemText(errno));
}

}  // namespace platform

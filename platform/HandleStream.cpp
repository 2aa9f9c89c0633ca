/*
 * Implements THandleStream on a standard descriptor that it never closes. moved_ counts the bytes
 * both read and written, and Seek and Size report it as the position and size.
 */
#include "platform/HandleStream.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

std::string SystemText() { return std::strerror(errno); }

int Descriptor(TStdHandle aHandle) {
    switch (aHandle) {
    case TStdHandle::shInput: return STDIN_FILENO;
    case TStdHandle::shOutput: return STDOUT_FILENO;
    case TStdHandle::shError: return STDERR_FILENO;
    }
    // Unreachable for a valid enum value. A -1 makes every later call fail with EBADF, which is
    // raised as a stream error.
    return -1;
}

}  // namespace

THandleStream::THandleStream(TStdHandle aHandle) : fd_(Descriptor(aHandle)) {}

std::size_t THandleStream::Read(void* aBuffer, std::size_t aCount) {
    for (;;) {
        const ssize_t got = ::read(fd_, aBuffer, aCount);
        if (got >= 0) {
            moved_ += got;
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR)
            throw EReadError("Stream read error: " + SystemText());
    }
}

std::size_t THandleStream::Write(const void* aBuffer, std::size_t aCount) {
    const auto* bytes = static_cast<const char*>(aBuffer);
    std::size_t done = 0;
    while (done < aCount) {
        // A pipe or terminal may take only part of a block, so the loop goes on from where the
        // last write stopped and retries after EINTR.
        const ssize_t put = ::write(fd_, bytes + done, aCount - done);
        if (put > 0)
            done += static_cast<std::size_t>(put);
        else if (put == 0)
            throw EWriteError("Stream write error: nothing written");
        else if (errno != EINTR)
            throw EWriteError("Stream write error: " + SystemText());
    }
    moved_ += static_cast<std::int64_t>(done);
    return done;
}

std::int64_t THandleStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    if (aOffset != 0 || aOrigin != TSeekOrigin::soCurrent)
        throw EFilerError("A standard stream cannot seek");
    return moved_;
}

}  // namespace platform

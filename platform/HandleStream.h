// A stream over one of the standard descriptors the process was started
// with, so that command-line tools write documents to their output (or read
// their input) through the same stream interface as files. The stream does
// not own the descriptor and never closes it.
//
// The descriptor may be a terminal or a pipe, so the stream is sequential:
// its position and size are the number of bytes moved so far, and it can
// neither seek nor change its size (EFilerError). Write always writes
// everything it is given, although a pipe may take a large block in pieces.
#pragma once

#include "platform/Stream.h"

namespace platform {

enum class TStdHandle { shInput, shOutput, shError };

class THandleStream : public TStream {
public:
    explicit THandleStream(TStdHandle aHandle);
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;

    // Raise EReadError / EWriteError with the system's text.
    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    // Only asks for the position (offset 0 from soCurrent).
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return moved_; }

private:
    int fd_;
    std::int64_t moved_ = 0;
};

}  // namespace platform

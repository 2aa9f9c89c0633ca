// A stream over one of the standard descriptors the process was started
// with, so that command-line tools write documents to their output (or read
// their input) through the same stream interface as files. The stream does
// not own the descriptor and never closes it.
//
// Standard output may be a terminal, a pipe or a regular file: Write always
// writes everything it is given (a pipe may take a large block in pieces),
// while Seek, Size and SetSize work only where the descriptor allows them
// (a pipe raises EFilerError on Seek and SetSize and reports size 0).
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
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t aSize) override;

private:
    int fd_;
};

}  // namespace platform

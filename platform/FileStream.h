// A stream over an open file of the file system. Reads and writes go straight
// to the file; callers that move small pieces should buffer them themselves.
#pragma once

#include <string>

#include "platform/Stream.h"

namespace platform {

// The file could not be opened: "Cannot open file "<name>". <system text>".
class EFOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file could not be created: "Cannot create file "<name>". <system text>".
class EFCreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TFileMode {
    fmOpenRead,       // an existing file, read only
    fmOpenReadWrite,  // an existing file, read and write
    fmCreate,         // a new file, or an existing one cut to length 0; read and write
};

class TFileStream : public TStream {
public:
    TFileStream(const std::string& aFileName, TFileMode aMode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Raise EReadError / EWriteError with the system's text when the file fails.
    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t aSize) override;
    // Writes the file's data to the disk (fdatasync); raises EWriteError.
    void Sync();

    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }

protected:
    // Takes over a descriptor opened elsewhere; the stream closes it.
    TFileStream(int aHandle, std::string aFileName) : fileName_(std::move(aFileName)), fd_(aHandle) {}

    std::string fileName_;
    int fd_ = -1;
};

}  // namespace platform

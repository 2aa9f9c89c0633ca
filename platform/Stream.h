// Byte streams shared by every subsystem: the HTTP client writes bodies to
// them, the archive code reads archives from and writes items to them, the
// decoders read and write through them. Sizes and positions are 64-bit.
//
// Read returns fewer bytes than asked only at the end of the data; Write
// returns how many bytes it wrote. ReadBuffer and WriteBuffer move exactly
// the count asked for or throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace platform {

// A stream operation failed.
class EFilerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EReadError : public EFilerError {
public:
    using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    virtual std::size_t Read(void* aBuffer, std::size_t aCount) = 0;
    virtual std::size_t Write(const void* aBuffer, std::size_t aCount) = 0;
    // Returns the new position.
    virtual std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) = 0;
    virtual std::int64_t Size() = 0;
    // Cuts or extends the stream; streams that cannot raise EFilerError.
    virtual void SetSize(std::int64_t aSize);

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t aPosition) { Seek(aPosition, TSeekOrigin::soBeginning); }

    // Exactly aCount bytes, else EReadError "Stream read error".
    void ReadBuffer(void* aBuffer, std::size_t aCount);
    // Exactly aCount bytes, else EWriteError "Stream write error".
    void WriteBuffer(const void* aBuffer, std::size_t aCount);
    // Copies aCount bytes from aSource (with aCount 0: from its start to its
    // end); returns the number copied.
    std::int64_t CopyFrom(TStream& aSource, std::int64_t aCount);
};

}  // namespace platform

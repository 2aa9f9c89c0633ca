// A write sink for testing items: it counts everything written and keeps
// only the last aBufSize bytes, so that recent output can be read back
// (0 keeps nothing). Reading more than is kept raises
// EAbBBSReadTooManyBytes, seeking outside it EAbBBSSeekOutsideBuffer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Stream.h"

namespace archive {

class TAbBitBucketStream : public platform::TStream {
public:
    explicit TAbBitBucketStream(std::size_t aBufSize) : FBufSize(aBufSize) {}

    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    // Appends at the end, whatever the position.
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return FSize; }

    void ForceSize(std::int64_t aSize) { FSize = aSize; }

private:
    std::size_t FBufSize;
    std::string FTail;  // the last bytes written, at most FBufSize of them
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

}  // namespace archive

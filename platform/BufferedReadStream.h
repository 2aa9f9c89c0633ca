// A read-only stream that reads another one in blocks and serves small
// reads and nearby seeks from memory.
//
// Reading a zip archive means many small reads at nearby places (a local
// header, the item's data, the next header); on a file each would be a
// system call, and for archives of thousands of small items those calls
// cost more than the decoding. Reads at least as large as the block go
// straight to the source. Writing raises EWriteError.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Stream.h"

namespace platform {

class TBufferedReadStream : public TStream {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    explicit TBufferedReadStream(std::unique_ptr<TStream> aSource);

    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return source_->Size(); }

private:
    std::unique_ptr<TStream> source_;
    std::vector<char> block_;
    std::int64_t blockStart_ = 0;  // the source position of block_[0]
    std::size_t blockLength_ = 0;  // how much of block_ holds data
    std::int64_t position_ = 0;
};

}  // namespace platform

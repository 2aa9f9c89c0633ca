// A large block of zeroed memory for a decoder's tables, taken straight
// from the system: its pages come zeroed and only when touched, and the
// system is asked to back it by huge pages, because decoders that jump
// around tens of MiB (PPMd's model) otherwise spend much of their time on
// address-translation misses. Released when the object goes.
#pragma once

#include <cstddef>

namespace platform {

class TLargeBlock {
public:
    // Data() is nullptr when the system refuses the memory.
    explicit TLargeBlock(std::size_t aSize);
    ~TLargeBlock();
    TLargeBlock(const TLargeBlock&) = delete;
    TLargeBlock& operator=(const TLargeBlock&) = delete;

    void* Data() const { return FData; }

private:
    void* FData = nullptr;
    std::size_t FSize;
};

}  // namespace platform

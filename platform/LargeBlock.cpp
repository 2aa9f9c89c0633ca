#include "platform/LargeBlock.h"

#include <sys/mman.h>

namespace platform {

TLargeBlock::TLargeBlock(std::size_t aSize) : FSize(aSize) {
    void* data = mmap(nullptr, aSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return;
    // Only a hint: without huge pages the block works the same, slower.
    madvise(data, aSize, MADV_HUGEPAGE);
    FData = data;
}

TLargeBlock::~TLargeBlock() {
    if (FData)
        munmap(FData, FSize);
}

}  // namespace platform

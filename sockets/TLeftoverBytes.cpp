/*
 * Keeps a private copy of left-over bytes and hands them out from a read position that only moves
 * forward; when every byte has been taken, the storage is released and the position goes back to
 * 0.
 */
#include "sockets/TLeftoverBytes.h"

#include <algorithm>
#include <cstring>

void TLeftoverBytes::Hold(const void* Data, int Count) {
    FBytes.assign(static_cast<const char*>(Data), static_cast<std::size_t>(std::max(Count, 0)));
    FHead = 0;
}

void TLeftoverBytes::Clear() {
    // Swapping with an empty string gives up the capacity, which clear() alone may keep.
    std::string().swap(FBytes);
    FHead = 0;
}

int TLeftoverBytes::Take(void* Buffer, int BufferSize, bool Peek) {
    const int n = std::min(BufferSize, Count());
    if (n <= 0)
        return 0;
    std::memcpy(Buffer, FBytes.data() + FHead, static_cast<std::size_t>(n));
    if (!Peek)
        FHead += static_cast<std::size_t>(n);
    if (FHead == FBytes.size())
        Clear();  // all taken: the memory goes back
    return n;
}

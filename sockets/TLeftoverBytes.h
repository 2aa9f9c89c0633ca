// The bytes that came right behind a proxy's last reply: the destination's
// first, read by the application before anything the socket holds.
//
// A proxy layer reads the proxy's replies into a buffer of its own, and the
// proxy may send the destination's first bytes in the same segment as its
// last reply. The layer hands what is left of its buffer to Hold when the
// negotiation ends (before the application hears of the connection) and
// serves RecvChunk from Take while Count is above 0. The bytes are copied:
// the layer's buffer is free for the next negotiation at once.
#pragma once

#include <cstddef>
#include <string>

class TLeftoverBytes {
public:
    // Keeps a copy of Count bytes at Data (none for Count <= 0), in place
    // of what was held before.
    void Hold(const void* Data, int Count);
    void Clear();
    int Count() const { return static_cast<int>(FBytes.size() - FHead); }
    // Copies up to BufferSize held bytes to Buffer and returns how many;
    // with Peek they stay held. 0 when none are held or BufferSize <= 0.
    int Take(void* Buffer, int BufferSize, bool Peek);

private:
    std::string FBytes;
    std::size_t FHead = 0;  // FBytes[FHead..) not taken yet
};

// Zip method 14: LZMA data decoded by liblzma's raw LZMA1 decoder.
//
// The item's data starts with a 4-byte header (the encoder's major and
// minor version, ignored, and the size of the properties, 16 bits little
// endian), then the 5 property bytes (the lc/lp/pb byte and the dictionary
// size, 32 bits little endian), then the LZMA stream.
//
// DecompressLZMA writes exactly aUncompressedSize bytes to aDest and stops
// there: bytes after that are not read, and an end marker may follow or
// not. The stream must finish cleanly at that size. Input that ends
// sooner is no failure here: the caller sees the short output.
//
// The dictionary is allocated once, no larger than the item needs (a
// dictionary never holds more than what was decoded), and items that
// declare more than 256 MiB are refused, as are property bytes outside the
// range LZMA allows (lc + lp above 4 included, which liblzma cannot
// decode).
//
// Failures raise EAbLZMAException with the message of its code (the table
// is LZMAErrorText); decoding uses codes 1 (damaged data), 2 (no memory
// for the dictionary), 4 (properties refused) and 9 (aDest took fewer
// bytes than given).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/Stream.h"

namespace codecs {

std::string LZMAErrorText(int aCode);

class EAbLZMAException : public std::runtime_error {
public:
    explicit EAbLZMAException(int aCode) : std::runtime_error(LZMAErrorText(aCode)), FCode(aCode) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// The largest dictionary an item may declare.
constexpr std::uint32_t kMaxLZMADictionarySize = 256u << 20;

void DecompressLZMA(platform::TStream& aSource, platform::TStream& aDest, std::int64_t aUncompressedSize);

}  // namespace codecs

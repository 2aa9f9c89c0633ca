// bzip2 files, decoded by libbz2.
//
// A bzip2 file may hold several streams back to back (as pbzip2 and a
// plain "cat a.bz2 b.bz2" make them); it decodes to all of them, one after
// another, as bzip2 -d does. Every block's and stream's CRC is checked by
// the library. Bytes after the last stream that do not start another one
// are ignored. Memory is the library's working set for the block size
// (under 4 MiB) plus two 64 KiB buffers, whatever the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/Stream.h"

namespace archive {

// Whether aHead (at least 10 bytes to say yes) starts a bzip2 stream: "BZh",
// a block size digit 1 to 9, then the magic of a block or of the end of
// an empty stream.
bool LooksLikeBzip2(std::string_view aHead);

// Decodes the streams from aSource's position into aDest: all of them, or,
// with aLimit of 0 or more, only the first aLimit bytes of output. Returns
// the number of bytes written. EAbBzip2Error for damaged or truncated data
// (or data that is not bzip2); aOnProgress, when given, gets the number of
// source bytes read so far and may raise to stop.
std::int64_t DecodeBzip2Streams(platform::TStream& aSource, platform::TStream& aDest, std::int64_t aLimit = -1,
                                const std::function<void(std::int64_t)>& aOnProgress = {});

}  // namespace archive

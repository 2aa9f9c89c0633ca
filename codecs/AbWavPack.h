// Zip method 97: a sound file compressed by WavPack, decoded by libwavpack
// back into the file it was made from.
//
// The library reads the item's data through a stream reader over aSource
// (forward only: it never needs to seek in a file it reads from start to
// end) and hands back the sound file's own header and trailing chunks (its
// "wrapper") besides the samples. DecompressWavPack writes the header,
// then the samples in the file's layout (1 byte offset by 128, or 2, 3 or
// 4 bytes little endian, channels interleaved), then the trailing chunks.
//
// Failures raise std::runtime_error "WavPack decompression failed: " and
// the reason: the library's text when the data cannot be opened, and
// damaged blocks or missing samples found while unpacking, so that no
// damaged sound file comes out as a success (libwavpack replaces the
// samples of a block it cannot decode by silence).
#pragma once

#include "platform/Stream.h"

namespace codecs {

void DecompressWavPack(platform::TStream& aSource, platform::TStream& aDest);

}  // namespace codecs

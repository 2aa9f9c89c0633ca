// Inflate: decodes Deflate (RFC 1951) or Deflate64 data from a source stream
// into a destination stream.
//
// aSource stands at the first compressed byte. It is read ahead in pieces of
// up to 16,384 bytes, and when the call ends (in every case) it is set just
// after the last byte of which any bit was used, so data that follows the
// compressed stream (a gzip trailer, the next zip item) can be read from there.
//
// aDest is written sequentially from its current position.
//
// aHelper (may be null: defaults apply) supplies the options:
//   dfoDeflate64        decode Deflate64 instead of Deflate
//   dfoUseAdler32       return Adler-32 instead of CRC-32
//   dfoTestOnly         decode and checksum without writing anything
//   PartialSize > 0     stop quietly once at least that many bytes exist
//   OnProgressStep      with StreamSize > 0 (or -1: the source's size), the
//                       percentage of StreamSize read so far after every source read
// The caller's helper is never changed except for CompressedSize (bytes of
// the source used) and NormalSize (bytes produced), written on normal return.
//
// Result: the checksum of all bytes produced (CRC-32 or Adler-32); 0 when the
// part size or a progress handler (raising EAbAbortProgress) stopped the call.
//
// Damaged data raises EAbInflateError. Failures of the streams (and any
// other exception from a progress handler) pass through unchanged. Whatever
// ends the call, everything decoded so far has been written to aDest first.
#pragma once

#include <cstdint>

#include "codecs/AbDeflateHelper.h"
#include "codecs/AbInflateErrors.h"
#include "platform/Stream.h"

namespace codecs {

std::uint32_t Inflate(platform::TStream& aSource, platform::TStream& aDest, TAbDeflateHelper* aHelper);

}  // namespace codecs

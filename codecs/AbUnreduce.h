// Unreduce: the decoder of zip methods 2 to 5 (Reduce with compression
// factors 1 to 4).
//
// The data starts with 256 follower sets, for the byte values 255 down to
// 0: a 6-bit count (at most 32) and that many bytes. Each next byte is
// then coded after the one before it: 8 plain bits when that byte's
// follower set is empty or a 1 bit says so, else an index into the set
// (as few bits as the set's size needs). The bytes run through a small
// state machine around the marker 144: 144 0 is a literal 144; 144 V
// starts a match of 3 + (V & mask) bytes (one more byte extends it when
// that is the whole mask) at the distance given by V's high bits and the
// next byte. A match may reach before the first byte; it copies zeros
// there.
#pragma once

#include "codecs/AbLegacyBitReader.h"
#include "codecs/AbLegacyOutWindow.h"

namespace codecs {

// aFactor is 1 to 4 (EAbUnzipHelperError otherwise).
void Unreduce(TAbLegacyBitReader& aReader, TAbLegacyOutWindow& aOut, unsigned aFactor);

}  // namespace codecs

// Zip method 98: PPMd variant I revision 1.
//
// The item's data starts with a 16-bit little-endian parameter word: bits
// 0 to 3 the model order less 1, bits 4 to 11 the model memory in MiB less
// 1, bits 12 to 15 the restoration method (AbPPMdModel.h). The compressed
// symbols follow, ending with an end mark.
//
// DecompressPPMd allocates the model memory once (up to 256 MiB, freed
// when the call ends in every case), decodes symbols into a 4,096-byte
// buffer written to aDest whenever it is full, and stops at the end mark
// after writing what is left. It does not know the item's size: aDest
// must refuse what is too much.
//
// Failures: input that ends before the end mark raises EAbPPMdEndOfInput;
// an order below 2, a restoration method above 2, data that no encoder
// makes, and a model that cannot get its memory raise EAbPPMdError.
#pragma once

#include "platform/Stream.h"

namespace codecs {

void DecompressPPMd(platform::TStream& aSource, platform::TStream& aDest);

}  // namespace codecs

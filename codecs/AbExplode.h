// Explode: the decoder of zip method 6 (Implode).
//
// The data starts with two or three Shannon-Fano trees (literals when
// there are three, then lengths, then distances). Then, until the item is
// complete: a 1 bit and a literal (a tree symbol, or 8 plain bits without
// a literal tree), or a 0 bit and a match: the low distance bits (7 with
// the 8 KiB dictionary, else 6), the high six from the distance tree, and
// the length from the length tree (symbol 63 adds the next 8 bits) plus the
// minimum match (3 with a literal tree, else 2). A match may reach before
// the first byte; it copies zeros there.
#pragma once

#include "codecs/AbLegacyBitReader.h"
#include "codecs/AbLegacyOutWindow.h"

namespace codecs {

void Explode(TAbLegacyBitReader& aReader, TAbLegacyOutWindow& aOut, bool aDictionary8K, bool aLiteralTree);

}  // namespace codecs

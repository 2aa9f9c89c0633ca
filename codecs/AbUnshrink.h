// Unshrink: the decoder of zip method 1 (Shrink), a dynamic LZW.
//
// Codes start 9 bits wide; 0 to 255 stand for themselves. Code 256 is
// followed by a control code: 1 widens the codes by a bit (up to 13), 2
// frees every code from 257 that is no other code's prefix (a partial
// clear); other values are ignored. After each code, the string of the
// code before it followed by the first byte of this one becomes a new code,
// at the lowest free number from 257 (none once all 8,192 are taken). A
// code that is not defined yet stands for the previous code's string
// followed by that string's first byte.
//
// Checks on untrusted input: the code width never passes 13 bits, a code
// chain is never longer than the table (freed and reused codes could
// otherwise make it loop), and the first code must be a byte. A partial
// clear costs only what it frees, so that data of nothing but clears
// decodes as fast as any other.
#pragma once

#include "codecs/AbLegacyBitReader.h"
#include "codecs/AbLegacyOutWindow.h"

namespace codecs {

void Unshrink(TAbLegacyBitReader& aReader, TAbLegacyOutWindow& aOut);

}  // namespace codecs

// TAbUnzipHelper decodes the three oldest zip methods: Shrink (1), Reduce
// with factors 1 to 4 (2 to 5) and Implode (6). Item extraction makes one
// per item, sets its parameters from the item and calls Execute once:
//
//   TAbUnzipHelper helper(itemData, output);
//   helper.SetCompressionMethod(6);
//   helper.SetUnCompressedSize(size);
//   helper.SetDictionarySize(flags & 2 ? ds8K : ds4K);
//   helper.SetShannonFanoTreeCount(flags & 4 ? 3 : 2);
//   helper.Execute();
//
// The input stream ends with the item's data (the caller limits and, for
// an encrypted item, decrypts it). Execute writes exactly the uncompressed
// size to the output stream, never more: decoding stops there, whatever
// input is left (the CRC-32 of the caller judges what came out). Damaged
// data that the decoders can tell (AbUnshrink.h, AbUnreduce.h,
// AbShannonFanoTree.h), and input that ends before the size is reached,
// raise EAbUnzipHelperError; what was decoded until then has been
// written. Another method raises EAbUnzipHelperError too: the caller
// checks the method before.
#pragma once

#include <cstdint>

#include "platform/Stream.h"

namespace codecs {

enum TAbZipDictionarySize { dsInvalid, ds4K, ds8K };

class TAbUnzipHelper {
public:
    TAbUnzipHelper(platform::TStream& aInputStream, platform::TStream& aOutputStream);

    TAbZipDictionarySize DictionarySize() const { return FDictionarySize; }
    void SetDictionarySize(TAbZipDictionarySize aValue) { FDictionarySize = aValue; }
    std::int64_t UnCompressedSize() const { return FUnCompressedSize; }
    void SetUnCompressedSize(std::int64_t aValue) { FUnCompressedSize = aValue; }
    std::uint8_t CompressionMethod() const { return FCompressionMethod; }
    void SetCompressionMethod(std::uint8_t aValue) { FCompressionMethod = aValue; }
    std::uint8_t ShannonFanoTreeCount() const { return FShannonFanoTreeCount; }
    void SetShannonFanoTreeCount(std::uint8_t aValue) { FShannonFanoTreeCount = aValue; }

    void Execute();

private:
    platform::TStream& FOutStream;
    platform::TStream& FZStream;
    std::int64_t FUnCompressedSize = 0;
    std::uint8_t FCompressionMethod = 8;
    TAbZipDictionarySize FDictionarySize = dsInvalid;
    std::uint8_t FShannonFanoTreeCount = 0;
};

}  // namespace codecs

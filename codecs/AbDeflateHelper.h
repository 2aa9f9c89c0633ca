// The options-and-results object handed to the inflater (and, one day, the
// deflater). The caller owns it; Inflate reads its options and writes back
// CompressedSize and NormalSize.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace codecs {

// Progress in whole percent of TAbDeflateHelper::StreamSize. A handler may
// raise EAbAbortProgress to abandon the work.
using TAbProgressStep = std::function<void(std::int32_t aPercentDone)>;

// Bits of TAbDeflateHelper::Options that the inflater reads. The bits 0x01 to
// 0x08 of the default concern compression only.
inline constexpr std::int32_t dfoDeflate64 = 0x10;         // 64 KiB window, long lengths
inline constexpr std::int32_t dfoUseAdler32 = 0x20;        // Adler-32 instead of CRC-32
inline constexpr std::int32_t dfoTestOnly = 0x40000000;    // decode and checksum, write nothing

class TAbDeflateHelper {
public:
    std::int32_t Options() const { return options_; }
    void SetOptions(std::int32_t aOptions) { options_ = aOptions; }

    // Greater than 0: the inflater stops quietly once at least this many bytes exist.
    std::int64_t PartialSize() const { return partSize_; }
    void SetPartialSize(std::int64_t aSize) { partSize_ = aSize; }

    // The compressed size that counts as 100 % for progress; -1 takes the
    // source stream's size.
    std::int64_t StreamSize() const { return streamSize_; }
    void SetStreamSize(std::int64_t aSize) { streamSize_ = aSize; }

    const TAbProgressStep& OnProgressStep() const { return onProgressStep_; }
    void SetOnProgressStep(TAbProgressStep aHandler) { onProgressStep_ = std::move(aHandler); }

    // A diagnostic log file name; the inflater keeps no log, so it only travels with Assign.
    const std::string& LogFile() const { return logFile_; }
    void SetLogFile(std::string aFileName) { logFile_ = std::move(aFileName); }

    // Results: compressed bytes consumed, bytes produced.
    std::int64_t CompressedSize() const { return sizeCompressed_; }
    void SetCompressedSize(std::int64_t aSize) { sizeCompressed_ = aSize; }
    std::int64_t NormalSize() const { return sizeNormal_; }
    void SetNormalSize(std::int64_t aSize) { sizeNormal_ = aSize; }

    // Compression settings; the inflater ignores them.
    std::int32_t AmpleLength() const { return ampleLength_; }
    void SetAmpleLength(std::int32_t aValue) { ampleLength_ = aValue; }
    std::int32_t ChainLength() const { return chainLength_; }
    void SetChainLength(std::int32_t aValue) { chainLength_ = aValue; }
    std::int32_t MaxLazyLength() const { return maxLazyLength_; }
    void SetMaxLazyLength(std::int32_t aValue) { maxLazyLength_ = aValue; }
    std::int32_t WindowSize() const { return windowSize_; }
    void SetWindowSize(std::int32_t aValue) { windowSize_ = aValue; }
    char PKZipOption() const { return pkzipOption_; }
    void SetPKZipOption(char aValue) { pkzipOption_ = aValue; }

    // Copies every setting, but not the two results.
    void Assign(const TAbDeflateHelper& aHelper);

private:
    std::int32_t options_ = 15;
    std::int64_t partSize_ = 0;
    std::int64_t streamSize_ = 0;
    TAbProgressStep onProgressStep_;
    std::string logFile_;
    std::int64_t sizeCompressed_ = 0;
    std::int64_t sizeNormal_ = 0;
    std::int32_t ampleLength_ = 8;
    std::int32_t chainLength_ = 32;
    std::int32_t maxLazyLength_ = 16;
    std::int32_t windowSize_ = 32768;
    char pkzipOption_ = 'n';
};

}  // namespace codecs

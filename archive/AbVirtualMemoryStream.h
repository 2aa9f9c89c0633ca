// A read-write stream for data of any size that keeps at most MaxMemToUse
// bytes in memory: the first MaxMemToUse bytes live in memory, everything
// beyond goes to a swap file made on first need. The unpacked tar inside a
// gzip or bzip2 file is held in one, so that memory stays bounded however
// large the archive is.
//
// The swap file lives in SwapFileDir (the system's temporary folder when
// that is empty or names no folder) and never has a name anyone else could
// open or that could be left behind (platform::TSwapFileStream). It costs
// disk space like the unpacked data it holds, and goes when the stream does.
//
// The position may be set past the end; a later write fills the gap with
// zero bytes. Failures of the swap file raise EAbVMSErrorOpenSwap,
// EAbVMSSeekFail, EAbVMSReadFail or EAbVMSWriteFail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/Stream.h"

namespace archive {

class TAbVirtualMemoryStream : public platform::TStream {
public:
    static constexpr std::int64_t vmsMaxMemToUse = 8 * 1024 * 1024;

    TAbVirtualMemoryStream();
    ~TAbVirtualMemoryStream() override;

    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return FSize; }

    const std::string& SwapFileDir() const { return FSwapFileDir; }
    void SetSwapFileDir(const std::string& aFolder) { FSwapFileDir = aFolder; }
    std::int64_t MaxMemToUse() const { return FMaxMemToUse; }
    // Only before anything is written.
    void SetMaxMemToUse(std::int64_t aBytes) { FMaxMemToUse = aBytes; }
    // Whether the data has outgrown memory.
    bool HasSwapFile() const { return FSwapFile != nullptr; }

private:
    platform::TFileStream& SwapFile();

    std::string FSwapFileDir;
    std::int64_t FMaxMemToUse = vmsMaxMemToUse;
    std::vector<char> FMemory;  // bytes 0 .. min(FSize, FMaxMemToUse)
    std::unique_ptr<platform::TFileStream> FSwapFile;  // byte FMaxMemToUse + n at offset n
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

}  // namespace archive

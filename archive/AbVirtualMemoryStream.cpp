/*
 * A stream whose first FMaxMemToUse bytes live in the FMemory buffer and whose remaining bytes
 * live in a swap file. That file is made in a temporary folder only when a read or write first
 * goes past the limit. Read and Write split each request at the limit: the part below it goes
 * through memory, and the part above goes to the swap file at the stream position minus
 * FMaxMemToUse. FPosition and FSize track the stream as a whole, while Seek only moves FPosition.
 */
#include "archive/AbVirtualMemoryStream.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExceptions.h"
#include "platform/SwapFileStream.h"

namespace archive {

TAbVirtualMemoryStream::TAbVirtualMemoryStream() = default;
TAbVirtualMemoryStream::~TAbVirtualMemoryStream() = default;

platform::TFileStream& TAbVirtualMemoryStream::SwapFile() {
    if (!FSwapFile) {
        // The swap file is made once and then reused; if it cannot be made, the error names the
        // folder with a VMS* pattern.
        const std::string folder = platform::TemporaryFolder(FSwapFileDir);
        try {
            FSwapFile = std::make_unique<platform::TSwapFileStream>(folder);
        } catch (const std::exception&) {
            throw EAbVMSErrorOpenSwap(folder + "/VMS*");
        }
    }
    return *FSwapFile;
}

std::size_t TAbVirtualMemoryStream::Read(void* aBuffer, std::size_t aCount) {
    char* out = static_cast<char*>(aBuffer);
    // Reads stop at FSize: with FSize 100, FPosition 90 and aCount 50, count is 10, and at or past
    // the end it is 0.
    const std::size_t count =
        static_cast<std::size_t>(std::clamp<std::int64_t>(FSize - FPosition, 0, static_cast<std::int64_t>(aCount)));
    std::size_t done = 0;
    if (FPosition < FMaxMemToUse && count > 0) {
        done = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), FMaxMemToUse - FPosition));
        std::memcpy(out, FMemory.data() + FPosition, done);
    }
    if (done < count) {
        // Swap offsets start at the memory limit: with FMaxMemToUse 1000, position 900 and 300
        // bytes asked, 100 come from memory and 200 from swap offset 0.
        const std::int64_t offset = FPosition + static_cast<std::int64_t>(done) - FMaxMemToUse;
        try {
            SwapFile().SetPosition(offset);
            SwapFile().ReadBuffer(out + done, count - done);
        } catch (const platform::EFilerError&) {
            throw EAbVMSReadFail(static_cast<std::int64_t>(count - done), FSwapFile->FileName());
        }
        done = count;
    }
    FPosition += static_cast<std::int64_t>(done);
    return done;
}

std::size_t TAbVirtualMemoryStream::Write(const void* aBuffer, std::size_t aCount) {
    const char* in = static_cast<const char*>(aBuffer);
    std::size_t done = 0;
    if (FPosition < FMaxMemToUse && aCount > 0) {
        done = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(aCount), FMaxMemToUse - FPosition));
        const std::size_t end = static_cast<std::size_t>(FPosition) + done;
        if (FMemory.size() < end)
            FMemory.resize(end);
        std::memcpy(FMemory.data() + FPosition, in, done);
    }
    if (done < aCount) {
        const std::int64_t offset = FPosition + static_cast<std::int64_t>(done) - FMaxMemToUse;
        platform::TFileStream& swap = SwapFile();
        try {
            swap.SetPosition(offset);
            swap.WriteBuffer(in + done, aCount - done);
        } catch (const platform::EFilerError&) {
            throw EAbVMSWriteFail(static_cast<std::int64_t>(aCount - done), swap.FileName());
        }
        // A gap left in memory by a seek past the end is zero bytes.
        if (FMemory.size() < static_cast<std::size_t>(FMaxMemToUse))
            FMemory.resize(static_cast<std::size_t>(FMaxMemToUse));
        done = aCount;
    }
    FPosition += static_cast<std::int64_t>(done);
    // FSize only grows, so a write inside the stream leaves it unchanged.
    FSize = std::max(FSize, FPosition);
    return done;
}

std::int64_t TAbVirtualMemoryStream::Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) {
    std::int64_t target = aOffset;
    switch (aOrigin) {
    case platform::TSeekOrigin::soBeginning: break;
    case platform::TSeekOrigin::soCurrent: target += FPosition; break;
    case platform::TSeekOrigin::soEnd: target += FSize; break;
    default: throw EAbVMSInvalidOrigin(static_cast<int>(aOrigin));
    }
    // A target past the end is accepted; only a negative one fails.
    if (target < 0)
        throw EAbVMSSeekFail(FSwapFile ? FSwapFile->FileName() : std::string("(memory)"));
    FPosition = target;
    return FPosition;
}

}  // namespace archive

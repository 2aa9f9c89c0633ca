#include "http/ZstdCoding.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kWindowLogMax = 23;  // 8 MiB

std::uint32_t LittleEndian32(const std::string& bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

// The coding's frames: zstd frames and skippable frames. libzstd would also
// take the frames of its pre-standard versions, but only when their magic
// number arrives in one piece, so that how the network cut the body would
// decide whether it decodes.
bool IsCodingFrame(std::uint32_t magic) {
    return magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

}  // namespace

TZstdCoding::TZstdCoding(TWriteBufferProcedure Output)
    : THttpContentCoding(std::move(Output)), context_(ZSTD_createDCtx()) {
    if (!context_)
        throw EHttpContentCodingException("the zstd decoder cannot be created");
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLogMax);
}

TZstdCoding::~TZstdCoding() {
    ZSTD_freeDCtx(context_);
}

void TZstdCoding::WriteBuffer(const void* Buffer, int Count) {
    if (Count <= 0)
        return;
    input_ = true;
    std::string_view data(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count));
    while (!data.empty()) {
        if (frameOpen_) {
            data = Decode(data);
            continue;
        }
        // A frame starts: its magic number is checked whole before the
        // decoder sees any of it.
        const std::size_t take = std::min(kMagicSize - magic_.size(), data.size());
        magic_.append(data.substr(0, take));
        data.remove_prefix(take);
        if (magic_.size() < kMagicSize)
            return;
        if (!IsCodingFrame(LittleEndian32(magic_)))
            throw EHttpContentCodingException("the zstd body cannot be decoded: it holds no zstd frame");
        const std::string magic = std::move(magic_);
        magic_.clear();
        frameOpen_ = true;
        Decode(magic);
    }
}

std::string_view TZstdCoding::Decode(std::string_view data) {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::uint8_t block[64 * 1024];
    while (frameOpen_) {
        ZSTD_outBuffer out{block, sizeof block, 0};
        const std::size_t result = ZSTD_decompressStream(context_, &out, &in);
        if (ZSTD_isError(result))
            throw EHttpContentCodingException(std::string("the zstd body cannot be decoded: ") +
                                              ZSTD_getErrorName(result));
        // 0: the frame ended and all of it was handed on; what follows
        // starts the next frame.
        frameOpen_ = result != 0;
        if (out.pos > 0)
            FOutputWriteBuffer(block, static_cast<int>(out.pos));
        // Everything read and nothing more to flush: wait for more input.
        if (in.pos == in.size && out.pos < out.size)
            break;
    }
    return data.substr(in.pos);
}

void TZstdCoding::Complete() {
    if (input_ && (frameOpen_ || !magic_.empty()))
        throw EHttpContentCodingException("the zstd body cannot be decoded: the body ends early");
}

#include "http/ZstdCoding.h"

#include <zstd.h>

#include <cstdint>

namespace {

constexpr int kWindowLogMax = 23;  // 8 MiB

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
    ZSTD_inBuffer in{Buffer, static_cast<std::size_t>(Count), 0};
    std::uint8_t block[64 * 1024];
    while (in.pos < in.size || frameOpen_) {
        ZSTD_outBuffer out{block, sizeof block, 0};
        const std::size_t result = ZSTD_decompressStream(context_, &out, &in);
        if (ZSTD_isError(result))
            throw EHttpContentCodingException(std::string("the zstd body cannot be decoded: ") +
                                              ZSTD_getErrorName(result));
        frameOpen_ = result != 0;
        if (out.pos > 0)
            FOutputWriteBuffer(block, static_cast<int>(out.pos));
        // Everything read and nothing more to flush: wait for more input.
        if (in.pos == in.size && out.pos < out.size)
            return;
    }
}

void TZstdCoding::Complete() {
    if (input_ && frameOpen_)
        throw EHttpContentCodingException("the zstd body cannot be decoded: the body ends early");
}

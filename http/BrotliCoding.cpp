/*
 * Decodes an HTTP body piece by piece with one Brotli decoder state kept across calls. Each block
 * of up to 64 KiB of output goes to the output procedure as soon as it is produced. Complete then
 * refuses a body that began but never reached the end of its stream.
 */
#include "http/BrotliCoding.h"

#include <brotli/decode.h>

#include <cstdint>

TBrotliCoding::TBrotliCoding(TWriteBufferProcedure Output)
    : THttpContentCoding(std::move(Output)), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (!state_)
        throw EHttpContentCodingException("the br decoder cannot be created");
}

TBrotliCoding::~TBrotliCoding() {
    BrotliDecoderDestroyInstance(state_);
}

void TBrotliCoding::WriteBuffer(const void* Buffer, int Count) {
    if (Count <= 0 || ended_)
        return;  // bytes after the end of the stream are ignored
    input_ = true;
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    std::size_t available = static_cast<std::size_t>(Count);
    std::uint8_t block[64 * 1024];
    // The loop goes round again only when the decoder needs more output room. Each round restarts
    // at the beginning of block.
    for (;;) {
        std::uint8_t* out = block;
        std::size_t room = sizeof block;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(state_, &available, &in, &room, &out, nullptr);
        // Output is passed on before any error is raised, so bytes decoded ahead of the damage
        // still reach the consumer.
        if (out != block)
            FOutputWriteBuffer(block, static_cast<int>(out - block));
        if (result == BROTLI_DECODER_RESULT_ERROR)
            throw EHttpContentCodingException(std::string("the br body cannot be decoded: ") +
                                              BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            ended_ = true;
            return;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return;
    }
}

void TBrotliCoding::Complete() {
    // An empty body passes, because only a non-empty write sets input_.
    if (input_ && !ended_)
        throw EHttpContentCodingException("the br body cannot be decoded: the body ends early");
}

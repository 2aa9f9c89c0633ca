// The "br" content coding (RFC 7932) over libbrotli's stream decoder.
#pragma once

#include "http/THttpContCodHandler.h"

struct BrotliDecoderStateStruct;

class TBrotliCoding : public THttpContentCoding {
public:
    explicit TBrotliCoding(TWriteBufferProcedure Output);
    ~TBrotliCoding() override;

    void WriteBuffer(const void* Buffer, int Count) override;
    void Complete() override;

private:
    BrotliDecoderStateStruct* state_;
    bool ended_ = false;  // the compressed stream is complete
    bool input_ = false;
};

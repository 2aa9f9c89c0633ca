// The "zstd" content coding (RFC 8878) over libzstd's stream decoder. The
// decoder's window is limited to 8 MiB, as the coding's definition asks,
// so that a response cannot make it hold more.
#pragma once

#include "http/THttpContCodHandler.h"

struct ZSTD_DCtx_s;

class TZstdCoding : public THttpContentCoding {
public:
    explicit TZstdCoding(TWriteBufferProcedure Output);
    ~TZstdCoding() override;

    void WriteBuffer(const void* Buffer, int Count) override;
    void Complete() override;

private:
    ZSTD_DCtx_s* context_;
    bool frameOpen_ = false;  // inside a frame that has not ended
    bool input_ = false;
};

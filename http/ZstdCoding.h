// The "zstd" content coding (RFC 8878) over libzstd's stream decoder. The
// decoder's window is limited to 8 MiB, as the coding's definition asks,
// so that a response cannot make it hold more. Only the coding's own
// frames are taken (zstd and skippable frames), however the body is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/THttpContCodHandler.h"

struct ZSTD_DCtx_s;

class TZstdCoding : public THttpContentCoding {
public:
    explicit TZstdCoding(TWriteBufferProcedure Output);
    ~TZstdCoding() override;

    void WriteBuffer(const void* Buffer, int Count) override;
    void Complete() override;

private:
    static constexpr std::size_t kMagicSize = 4;

    // Decodes data while a frame is open; returns what follows its end.
    std::string_view Decode(std::string_view data);

    ZSTD_DCtx_s* context_;
    std::string magic_;       // the first bytes of the next frame, fewer than 4
    bool frameOpen_ = false;  // inside a frame that has not ended
    bool input_ = false;
};

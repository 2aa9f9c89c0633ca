// The content-coding stage between the received body and the caller:
// every body byte passes through WriteBuffer on its way to the receiving
// stream and the document-data event. No decoder is registered yet, so
// bodies pass through unchanged and no codings are offered (HeaderText is
// empty); the options are kept here so that the client's settings read back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Stream.h"

using TWriteBufferProcedure = std::function<void(const void* Buffer, int Count)>;

class THttpContCodHandler {
public:
    // outputStream is the owner's receiving-stream variable, read at each
    // write; output receives every byte after it was written there.
    THttpContCodHandler(platform::TStream* const* outputStream, TWriteBufferProcedure output)
        : FOutputStream(outputStream), FOutputWriteBuffer(std::move(output)) {}

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    bool UseQuality() const { return FUseQuality; }
    void SetUseQuality(bool Value) { FUseQuality = Value; }

    // The codings offered in "Accept-Encoding"; empty when none.
    std::string HeaderText() const { return ""; }
    // Chooses the decoders for a response's Content-Encoding.
    void Prepare(const std::string&) {}
    // Hands body bytes to the chain: to the stream, then to the event.
    void WriteBuffer(const void* Buffer, int Count) {
        if (platform::TStream* stream = *FOutputStream)
            stream->WriteBuffer(Buffer, static_cast<std::size_t>(Count));
        if (FOutputWriteBuffer)
            FOutputWriteBuffer(Buffer, Count);
    }
    // Called once after the last body bytes of a document.
    void Complete() {}

private:
    platform::TStream* const* FOutputStream;
    TWriteBufferProcedure FOutputWriteBuffer;
    bool FEnabled = false;
    bool FUseQuality = false;
};

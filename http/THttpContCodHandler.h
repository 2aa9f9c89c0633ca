// Content coding: the "Accept-Encoding" offer of a request and the undoing
// of a response's Content-Encoding before the body reaches the receiving
// stream and the document-data event.
//
// Decoders are registered process-wide (RegisterContentCoding), each with
// the quality it is offered with. Out of the box there are only the
// placeholders "identity" and "*", both with quality 0: nothing is offered
// and nothing decoded until a program registers real decoders
// (RegisterContentDecoders in http/ContentDecoders.h) and enables coding on
// its client (httpoEnableContentCoding). A handler takes the codings that
// are registered when it is created.
//
// For each response, Prepare builds a chain of decoders from the
// Content-Encoding value: the coding listed last (applied last by the
// server) sees the raw body first. A value naming a coding that is not
// registered leaves the body as it came. The chain's failures, a damaged
// or truncated body and a body that expands more than a thousandfold (past
// its first MiB) raise EHttpContentCodingException from WriteBuffer or
// Complete; the client ends the request with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Stream.h"

using TWriteBufferProcedure = std::function<void(const void* Buffer, int Count)>;

class EHttpContentCodingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One decoder of one response: bytes in through WriteBuffer, decoded bytes
// out through the procedure it was created with.
class THttpContentCoding {
public:
    explicit THttpContentCoding(TWriteBufferProcedure Output) : FOutputWriteBuffer(std::move(Output)) {}
    virtual ~THttpContentCoding() = default;
    THttpContentCoding(const THttpContentCoding&) = delete;
    THttpContentCoding& operator=(const THttpContentCoding&) = delete;

    virtual void WriteBuffer(const void* Buffer, int Count) = 0;
    // After the last byte: a body that ends before its coded data does fails here.
    virtual void Complete() {}

protected:
    TWriteBufferProcedure FOutputWriteBuffer;
};

// What the registry knows of a coding: its name and how to make a decoder.
struct THttpContentCodingClass {
    std::string Coding;
    std::function<std::unique_ptr<THttpContentCoding>(TWriteBufferProcedure Output)> Create;
};

class THttpContCodHandler {
public:
    // OutputStream is the owner's receiving-stream variable, read at each
    // write; Output receives every decoded byte after it was written there.
    THttpContCodHandler(platform::TStream* const* OutputStream, TWriteBufferProcedure Output);
    ~THttpContCodHandler();

    // The process-wide registry; safe to use from any thread.
    static void RegisterContentCoding(const THttpContentCodingClass& Class, float DefaultQuality);
    static void UnregisterContentCoding(const std::string& Coding);
    static bool FindCoding(const std::string& Coding, THttpContentCodingClass* Class = nullptr);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    bool UseQuality() const { return FUseQuality; }
    void SetUseQuality(bool Value);

    // The value of "Accept-Encoding"; empty when coding is off or nothing is offered.
    std::string HeaderText();
    // Builds the chain for a response; false when it names a coding that
    // is not registered (the body then passes unchanged).
    bool Prepare(const std::string& Encodings);
    // Hands body bytes to the chain.
    void WriteBuffer(const void* Buffer, int Count) { FInputWriteBuffer(Buffer, Count); }
    // After the last body bytes of a document.
    void Complete();

private:
    struct TItem {
        std::string Coding;
        float Quality;
    };
    void Deliver(const void* Buffer, int Count);
    void CountInput(const void* Buffer, int Count);

    platform::TStream* const* FOutputStream;
    TWriteBufferProcedure FOutputWriteBuffer;
    TWriteBufferProcedure FInputWriteBuffer;
    std::vector<TItem> FCodingParams;
    std::vector<std::unique_ptr<THttpContentCoding>> FCodingList;  // the first receives the raw body last
    std::string FHeaderText;
    bool FRecalcHeader = true;
    bool FEnabled = false;
    bool FUseQuality = false;
    std::int64_t FCodedBytes = 0;    // raw body bytes into the chain
    std::int64_t FDecodedBytes = 0;  // bytes out of it
};

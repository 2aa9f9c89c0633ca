/*
 * Feeds the body to a TPullDecoderThread whose decode step is the subclass's Decode and whose
 * output is the client's write procedure, so decoded bytes reach FOutputWriteBuffer on the
 * caller's thread. Errors from Inflate or from the wrapper checks all leave through Fail, as an
 * EHttpContentCodingException that names the coding.
 */
#include "http/InflateCoding.h"

#include "codecs/Inflate.h"

TInflateCoding::TInflateCoding(TWriteBufferProcedure Output, std::string Coding)
    : THttpContentCoding(std::move(Output)),
      coding_(std::move(Coding)),
      thread_([this](platform::TStream& source, platform::TStream& dest) { Decode(source, dest); },
              [this](const char* data, std::size_t count) {
                  FOutputWriteBuffer(data, static_cast<int>(count));
              }) {}

void TInflateCoding::WriteBuffer(const void* Buffer, int Count) {
    if (Count <= 0)
        return;
    // An empty body never starts the decoder thread, and Complete then skips Finish.
    input_ = true;
    thread_.Write(Buffer, static_cast<std::size_t>(Count));
}

void TInflateCoding::Complete() {
    if (input_)  // an empty body decodes to nothing
        thread_.Finish();
}

void TInflateCoding::Fail(const std::string& Why) const {
    throw EHttpContentCodingException("the " + coding_ + " body cannot be decoded: " + Why);
}

TInflateCoding::TInflated TInflateCoding::InflateData(platform::TStream& Source, platform::TStream& Dest,
                                                      bool Adler32) {
    codecs::TAbDeflateHelper helper;
    // Adler-32 is used only for the zlib wrapper; otherwise the checksum is the CRC-32 that gzip's
    // trailer holds.
    helper.SetOptions(Adler32 ? codecs::dfoUseAdler32 : 0);
    try {
        const std::uint32_t checksum = codecs::Inflate(Source, Dest, &helper);
        return {checksum, helper.NormalSize()};
    } catch (const codecs::EAbInflateError& e) {
        // Fail is noreturn, so control never falls off the end.
        Fail(e.Cause());
    }
}

std::string TInflateCoding::ReadExactly(platform::TStream& Source, std::size_t Count) {
    std::string bytes(Count, '\0');
    std::size_t got = 0;
    while (got < Count) {
        // Read blocks until bytes arrive or the input has ended, so 0 means the body ended early.
        const std::size_t n = Source.Read(bytes.data() + got, Count - got);
        if (n == 0)
            Fail("the body ends early");
        got += n;
    }
    return bytes;
}

int TInflateCoding::ReadByte(platform::TStream& Source) {
    unsigned char c = 0;
    // -1 keeps the end of the body apart from the byte values 0 to 255.
    return Source.Read(&c, 1) == 1 ? c : -1;
}

// Helpers for the inflater's tests: hex literals, running Inflate over byte
// strings, and zlib as the peer that compresses test data and judges
// damaged streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "codecs/Inflate.h"
#include "platform/MemoryStream.h"

namespace inflatetest {

// "01 ab ff" -> the three bytes.
inline std::string FromHex(const std::string& aHex) {
    std::string bytes;
    for (std::size_t i = 0; i < aHex.size();) {
        if (aHex[i] == ' ') {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return bytes;
}

// What one Inflate call did.
struct InflateRun {
    std::string output;           // what reached the destination
    std::uint32_t checksum = 0;   // the result
    std::int64_t compressedSize = -1;
    std::int64_t normalSize = -1;
    std::int64_t sourcePosition = -1;  // where the source stood afterwards
    std::string error;            // the message of EAbInflateError, empty on success
};

// Inflates aCompressed from a memory stream into a memory stream.
inline InflateRun RunInflate(const std::string& aCompressed, codecs::TAbDeflateHelper aHelper = {}) {
    platform::TMemoryStream source(aCompressed);
    platform::TMemoryStream dest;
    InflateRun run;
    try {
        run.checksum = codecs::Inflate(source, dest, &aHelper);
        run.compressedSize = aHelper.CompressedSize();
        run.normalSize = aHelper.NormalSize();
    } catch (const codecs::EAbInflateError& e) {
        run.error = e.what();
    }
    run.output = std::string(dest.Bytes());
    run.sourcePosition = source.Position();
    return run;
}

inline codecs::TAbDeflateHelper HelperWithOptions(std::int32_t aOptions) {
    codecs::TAbDeflateHelper helper;
    helper.SetOptions(aOptions);
    return helper;
}

// Raw deflate data made by zlib (no zlib header or trailer).
inline std::string ZlibDeflate(const std::string& aData, int aLevel, int aStrategy = Z_DEFAULT_STRATEGY,
                               int aMemLevel = 8) {
    z_stream z{};
    if (deflateInit2(&z, aLevel, Z_DEFLATED, -15, aMemLevel, aStrategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, aData.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aData.data()));
    z.avail_in = static_cast<uInt>(aData.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

// zlib's verdict on raw deflate data.
struct ZlibResult {
    bool complete = false;   // a whole stream, up to its final block
    std::string output;      // what zlib produced, also when it failed
    std::size_t consumed = 0;  // compressed bytes used
};

inline ZlibResult ZlibInflate(const std::string& aCompressed) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    ZlibResult result;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aCompressed.data()));
    z.avail_in = static_cast<uInt>(aCompressed.size());
    std::string chunk(65536, '\0');
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        result.output.append(chunk.data(), chunk.size() - z.avail_out);
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            break;  // input used up without an end
    }
    result.complete = rc == Z_STREAM_END;
    result.consumed = z.total_in;
    inflateEnd(&z);
    return result;
}

// Deterministic data of several kinds: text-like words, bytes with a skewed
// distribution, long repeats and plain random bytes.
inline std::string MixedData(std::size_t aSize, std::uint32_t aSeed) {
    static const char* const kWords[] = {"the ", "archive ", "inflate ", "window ", "of ", "data ", "and ",
                                         "launcher ", "version ", "stream\n", "42 ", "zip ", "bits "};
    std::mt19937 rng(aSeed);
    std::string data;
    data.reserve(aSize + 64);
    while (data.size() < aSize) {
        const std::size_t run = 1 + rng() % 4096;
        switch (rng() % 4) {
        case 0:
            for (std::size_t i = 0; i < run / 4; ++i)
                data += kWords[rng() % (sizeof kWords / sizeof *kWords)];
            break;
        case 1:
            for (std::size_t i = 0; i < run; ++i)
                data += static_cast<char>((rng() % 16) * (rng() % 16));
            break;
        case 2: data.append(run, static_cast<char>(rng())); break;
        default:
            for (std::size_t i = 0; i < run; ++i)
                data += static_cast<char>(rng());
            break;
        }
    }
    data.resize(aSize);
    return data;
}

}  // namespace inflatetest

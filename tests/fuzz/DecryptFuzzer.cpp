// Traditional zip decryption on any encrypted item: the password check on
// the 12-byte header, then the plain data through the decrypting stream,
// stored or inflated. Input: a settings byte (bit 0 picks the password
// "12345678" instead of "test", bit 1 inflates), the four bytes of the
// check value (little-endian; the header's last byte is checked against
// the high one), then the item's data from its encryption header on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/AbDfDecryptStream.h"
#include "codecs/AbZipDecryptEngine.h"
#include "codecs/Inflate.h"
#include "platform/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    if (aSize < 5)
        return 0;
    const std::uint8_t settings = aData[0];
    const std::uint32_t check = aData[1] | aData[2] << 8 | aData[3] << 16 | std::uint32_t{aData[4]} << 24;
    const std::string password = settings & 1 ? "12345678" : "test";
    const std::string_view item(reinterpret_cast<const char*>(aData) + 5, aSize - 5);

    platform::TMemoryStream raw(item);
    codecs::TAbDfDecryptStream plain(raw, password, check);
    try {
        if (!plain.IsValid()) {
            if (raw.Position() != 0)  // back at the header for another try
                std::abort();
            return 0;
        }
    } catch (const platform::EReadError&) {
        if (item.size() >= codecs::TAbZipDecryptEngine::kHeaderSize)
            std::abort();
        return 0;
    }

    // The engine alone decrypts the same bytes.
    std::string expected(item);
    codecs::TAbZipDecryptEngine engine;
    if (!engine.VerifyHeader(reinterpret_cast<std::uint8_t*>(expected.data()), password, check))
        std::abort();
    expected.erase(0, codecs::TAbZipDecryptEngine::kHeaderSize);
    engine.DecodeBuffer(expected.data(), expected.size());

    if (settings & 2) {
        platform::TMemoryStream dest;
        codecs::TAbDeflateHelper helper;
        helper.SetOptions(0);
        try {
            codecs::Inflate(plain, dest, &helper);
        } catch (const codecs::EAbInflateError&) {
        }
        return 0;
    }
    std::string got(expected.size() + 1, '\0');
    got.resize(plain.Read(got.data(), got.size()));
    if (got != expected)
        std::abort();
    return 0;
}

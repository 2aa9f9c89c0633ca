// The PPMd decoder (zip method 98) on any item data. The model memory that
// the parameter word asks for is cut to at most 16 MiB, so that runs stay
// fast; the output stream refuses more than 4 MiB, as an item's size does.
// The decoder must end with its data, with its own error, or with the
// output's refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/AbPPMd.h"
#include "codecs/AbPPMdError.h"
#include "platform/MemoryStream.h"

namespace {

class TBoundedStream : public platform::TMemoryStream {
public:
    std::size_t Write(const void* aBuffer, std::size_t aCount) override {
        if (Size() + static_cast<std::int64_t>(aCount) > kLimit)
            return 0;
        return TMemoryStream::Write(aBuffer, aCount);
    }

private:
    static constexpr std::int64_t kLimit = 4 << 20;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    std::string item(reinterpret_cast<const char*>(aData), aSize);
    if (item.size() >= 2)
        item[1] = static_cast<char>(item[1] & 0xF0);  // memory bits 8 to 11
    platform::TMemoryStream source(item);
    TBoundedStream dest;
    try {
        codecs::DecompressPPMd(source, dest);
    } catch (const codecs::EAbPPMdError&) {
    } catch (const platform::EFilerError&) {
    }
    return 0;
}

// The NTLM challenge (type 2) reader on any message, and the authenticate
// message built on whatever it accepts, at every compatibility level.
// Input: a mode byte, then the message. With mode bit 0 the rest is the
// header's text as it came (base64, or not); without it the rest is the
// message's bytes, encoded here, so that mutations reach its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/auth/Base64.h"
#include "http/auth/NtlmMessages.h"

namespace {

std::uint32_t Load32(const std::string& aBytes, std::size_t aAt) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(aBytes[aAt + i]);
    return value;
}

// Every field of an authenticate message lies inside it.
void CheckAuthenticate(const std::string& aMessage) {
    if (aMessage.size() < 64 || std::memcmp(aMessage.data(), "NTLMSSP\0", 8) != 0)
        std::abort();
    for (std::size_t field : {12u, 20u, 28u, 36u, 44u, 52u}) {
        const std::uint32_t length = Load32(aMessage, field) & 0xFFFF;
        const std::uint32_t offset = Load32(aMessage, field + 4);
        if (offset > aMessage.size() || length > aMessage.size() - offset)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    if (aSize < 1)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
    const std::string text = (aData[0] & 1) ? std::string(rest) : Base64FromBytes(rest);
    const TNTLM_Msg2_Info info = NtlmReadChallenge(text);
    if (!info.SrvRespOk)
        return 0;
    TNtlmClientNonce nonce;
    nonce.ClientChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
    nonce.Timestamp = 0x01D0000000000000ULL;
    for (std::uint32_t level = 0; level <= 3; ++level)
        CheckAuthenticate(NtlmAuthenticateBytes("DOMAIN", "WORKSTATION", "user", level, info, "password", nonce));
    return 0;
}

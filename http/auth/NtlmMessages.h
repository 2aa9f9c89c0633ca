// The three NTLM messages: negotiate (type 1) and authenticate (type 3),
// which the client builds, and the server's challenge (type 2), which it
// reads. Messages travel base64-encoded after the word "NTLM".
//
// The challenge reader trusts nothing: every offset and length in the
// message is checked against the bytes received, and a message that fails
// any check is unreadable (SrvRespOk false) rather than read in part. An
// authenticate message is only ever built on a readable challenge.
//
// Responses by compatibility level (LmCompatLevel), as the type 3 carries
// them in its LM and NT fields:
//   0         LM and NTLMv1
//   1, 2      with a challenge that asks for NTLM2 session security: the
//             client nonce and the NTLM2 session response; otherwise LM
//             and NTLMv1 (level 2: the NTLMv1 response in both fields)
//   3 and up  LMv2 and NTLMv2
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using TNtlmHash = std::array<std::uint8_t, 16>;

struct TNTLM_Msg2_Info {
    bool SrvRespOk = false;   // the challenge was read
    bool Unicode = false;     // flag 0x00000001: strings are UTF-16LE
    std::string Target, Domain, Server;  // UTF-8
    std::array<std::uint8_t, 8> Challenge{};
    std::uint32_t Flags = 0;
    std::string TargetInfoBlock;  // the target information bytes as received
};

// What NTLMv2 and NTLM2 session responses take from chance and the clock.
struct TNtlmClientNonce {
    std::array<std::uint8_t, 8> ClientChallenge{};
    std::uint64_t Timestamp = 0;  // 100-nanosecond intervals since 1601-01-01 UTC
    static TNtlmClientNonce Fresh();  // RandomBelow and the current time
};

namespace ntlmflag {
constexpr std::uint32_t Unicode = 0x00000001;
constexpr std::uint32_t Oem = 0x00000002;
constexpr std::uint32_t RequestTarget = 0x00000004;
constexpr std::uint32_t Ntlm = 0x00000200;
constexpr std::uint32_t DomainSupplied = 0x00001000;
constexpr std::uint32_t WorkstationSupplied = 0x00002000;
constexpr std::uint32_t AlwaysSign = 0x00008000;
constexpr std::uint32_t Ntlm2Session = 0x00080000;
}  // namespace ntlmflag

// "DOMAIN\user" into domain and user at the first backslash; without one
// the domain is empty.
void NtlmSplitUser(const std::string& UserName, std::string& Domain, std::string& User);

// The type 1 message as base64 text.
std::string NtlmNegotiateMessage(const std::string& Workstation, const std::string& Domain,
                                 std::uint32_t LmCompatLevel);

// Reads a type 2 message given as base64 text.
TNTLM_Msg2_Info NtlmReadChallenge(std::string_view Text);

// The type 3 message (bytes) answering Info, which must have been read.
std::string NtlmAuthenticateBytes(const std::string& Domain, const std::string& Workstation, const std::string& User,
                                  std::uint32_t LmCompatLevel, const TNTLM_Msg2_Info& Info,
                                  const std::string& Password, const TNtlmClientNonce& Nonce);
// The same as base64 text, with a fresh client nonce.
std::string NtlmAuthenticateMessage(const std::string& Domain, const std::string& Workstation,
                                    const std::string& User, std::uint32_t LmCompatLevel,
                                    const TNTLM_Msg2_Info& Info, const std::string& Password);

// The building blocks of the responses.
TNtlmHash NtlmLmHash(const std::string& Password);
TNtlmHash NtlmNtHash(const std::string& Password);
TNtlmHash NtlmV2Hash(const TNtlmHash& NtHash, const std::string& User, const std::string& Domain);
// The hash widened to 21 bytes as three DES keys, each encrypting Data: 24 bytes.
std::string NtlmDesResponse(const TNtlmHash& Hash, const std::array<std::uint8_t, 8>& Data);

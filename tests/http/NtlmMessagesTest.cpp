// The NTLM messages against the examples published with the protocol
// (user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aaaaaaaaaaaaaaaa, time stamp 0), and
// the challenge reader against damaged and hostile messages.
#include <gtest/gtest.h>

#include <string>

#include "HttpTestSupport.h"
#include "http/auth/Base64.h"
#include "http/auth/HexText.h"
#include "http/auth/NtlmMessages.h"

namespace {

using httptest::FromHex;
using httptest::Utf16;

std::string Hex(std::string_view bytes) { return HexLower(bytes); }

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& a) {
    return HexLower(std::string_view(reinterpret_cast<const char*>(a.data()), N));
}

// The challenge of the NTLMv2 example: flags e28a8233, version 6.0.6000,
// target "Server", target information with the domain "Domain" and the
// server "Server".
const std::string kChallengeV2 =
    FromHex("4e544c4d53535000" "02000000" "0c000c0038000000" "33828ae2" "0123456789abcdef" "0000000000000000"
            "2400240044000000" "060070170000000f") + Utf16("Server") +
    FromHex("02000c00") + Utf16("Domain") + FromHex("01000c00") + Utf16("Server") + FromHex("00000000");

TNtlmClientNonce ExampleNonce() {
    TNtlmClientNonce nonce;
    nonce.ClientChallenge.fill(0xaa);
    nonce.Timestamp = 0;
    return nonce;
}

// The challenge with other flags, for the NTLMv1 examples.
TNTLM_Msg2_Info ChallengeWithFlags(std::uint32_t flags) {
    std::string m = kChallengeV2;
    for (int i = 0; i < 4; ++i)
        m[20 + i] = static_cast<char>((flags >> (8 * i)) & 0xFF);
    TNTLM_Msg2_Info info = NtlmReadChallenge(Base64FromBytes(m));
    EXPECT_TRUE(info.SrvRespOk);
    return info;
}

struct Responses {
    std::string lm, nt;
    std::uint32_t flags;
};

Responses ResponsesOf(const std::string& type3) {
    auto field = [&](std::size_t at) {
        const std::size_t length = static_cast<std::uint8_t>(type3[at]) | (static_cast<std::uint8_t>(type3[at + 1]) << 8);
        const std::size_t offset = LoadLe32(reinterpret_cast<const std::uint8_t*>(type3.data() + at + 4));
        return type3.substr(offset, length);
    };
    return {field(12), field(20), LoadLe32(reinterpret_cast<const std::uint8_t*>(type3.data() + 60))};
}

TEST(NtlmResponses, PublishedHashes) {
    EXPECT_EQ(Hex(NtlmLmHash("Password")), "e52cac67419a9a224a3b108f3fa6cb6d");
    EXPECT_EQ(Hex(NtlmNtHash("Password")), "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_EQ(Hex(NtlmV2Hash(NtlmNtHash("Password"), "User", "Domain")), "0c868a403bfd7a93a3001ef22ef02e3f");
}

struct LevelCase {
    const char* name;
    std::uint32_t level;
    std::uint32_t challengeFlags;
    const char* lm;  // expected response bytes in hex
    const char* nt;
    std::uint32_t type3Flags;
};

const LevelCase kLevelCases[] = {
    {"Level0", 0, 0xe2828233, "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13",
     "67c43011f30298a2ad35ece64f16331c44bdbed927841f94", 0x00008205},
    {"Level1SessionSecurity", 1, 0xe28a8233, "aaaaaaaaaaaaaaaa00000000000000000000000000000000",
     "7537f803ae367128ca458204bde7caf81e97ed2683267232", 0x00088205},
    {"Level1WithoutSessionSecurity", 1, 0xe2828233, "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13",
     "67c43011f30298a2ad35ece64f16331c44bdbed927841f94", 0x00008205},
    {"Level2WithoutSessionSecurity", 2, 0xe2828233, "67c43011f30298a2ad35ece64f16331c44bdbed927841f94",
     "67c43011f30298a2ad35ece64f16331c44bdbed927841f94", 0x00008205},
    {"Level2SessionSecurity", 2, 0xe28a8233, "aaaaaaaaaaaaaaaa00000000000000000000000000000000",
     "7537f803ae367128ca458204bde7caf81e97ed2683267232", 0x00088205},
};

class NtlmLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(NtlmLevel, ResponsesMatchThePublishedExamples) {
    const LevelCase& c = GetParam();
    const auto r = ResponsesOf(NtlmAuthenticateBytes("Domain", "COMPUTER", "User", c.level,
                                                     ChallengeWithFlags(c.challengeFlags), "Password",
                                                     ExampleNonce()));
    EXPECT_EQ(Hex(r.lm), c.lm);
    EXPECT_EQ(Hex(r.nt), c.nt);
    EXPECT_EQ(r.flags, c.type3Flags);
}

INSTANTIATE_TEST_SUITE_P(Levels, NtlmLevel, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtlmResponses, Version2MatchesThePublishedExample) {
    const TNTLM_Msg2_Info info = NtlmReadChallenge(Base64FromBytes(kChallengeV2));
    ASSERT_TRUE(info.SrvRespOk);
    const auto r = ResponsesOf(NtlmAuthenticateBytes("Domain", "COMPUTER", "User", 3, info, "Password", ExampleNonce()));
    EXPECT_EQ(Hex(r.lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // NTProofStr, then the blob: version, reserved, time, client challenge, target information.
    EXPECT_EQ(Hex(r.nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(Hex(r.nt.substr(16)), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" +
                                        Hex(info.TargetInfoBlock) + "00000000");
    EXPECT_EQ(r.nt.size(), 16 + 28 + info.TargetInfoBlock.size() + 4);
}

TEST(NtlmMessages, ChallengeFieldsAreRead) {
    const TNTLM_Msg2_Info info = NtlmReadChallenge(Base64FromBytes(kChallengeV2));
    ASSERT_TRUE(info.SrvRespOk);
    EXPECT_TRUE(info.Unicode);
    EXPECT_EQ(info.Flags, 0xe28a8233u);
    EXPECT_EQ(info.Target, "Server");
    EXPECT_EQ(info.Domain, "Domain");
    EXPECT_EQ(info.Server, "Server");
    EXPECT_EQ(Hex(info.Challenge), "0123456789abcdef");
    EXPECT_EQ(info.TargetInfoBlock.size(), 36u);
}

TEST(NtlmMessages, NegotiateMessageLayout) {
    EXPECT_EQ(Hex(*Base64ToBytes(NtlmNegotiateMessage("", "", 0))),
              "4e544c4d53535000" "01000000" "07820000" "0000000020000000" "0000000020000000");
    EXPECT_EQ(Hex(Base64ToBytes(NtlmNegotiateMessage("", "", 1))->substr(12, 4)), "07820800");
    // Names are upper-cased, workstation first, and announced in the flags.
    EXPECT_EQ(Hex(*Base64ToBytes(NtlmNegotiateMessage("ws", "dom", 0))),
              "4e544c4d53535000" "01000000" "07b20000" "0300030022000000" "0200020020000000" + Hex("WSDOM"));
}

// The whole type 3: header, then domain, user, workstation, LM and NT
// responses without gaps; the session key field points at the end.
TEST(NtlmMessages, AuthenticateMessageLayout) {
    const std::string m =
        NtlmAuthenticateBytes("Domain", "COMPUTER", "User", 0, ChallengeWithFlags(0xe2828233), "Password", {});
    EXPECT_EQ(Hex(m.substr(0, 64)), "4e544c4d53535000" "03000000"
                                    "180018006400000018001800" "7c000000"   // LM at 100, NT at 124
                                    "0c000c00" "40000000" "08000800" "4c000000"  // domain at 64, user at 76
                                    "10001000" "54000000" "00000000" "94000000"  // workstation at 84, key at 148
                                    "05820000");
    EXPECT_EQ(m.size(), 148u);
    EXPECT_EQ(m.substr(64, 12), std::string("D\0o\0m\0a\0i\0n\0", 12));
    // Without the Unicode bit the names are 8-bit.
    const std::string oem =
        NtlmAuthenticateBytes("Domain", "COMPUTER", "User", 0, ChallengeWithFlags(0xe2828232), "Password", {});
    EXPECT_EQ(oem.substr(64, 18), "DomainUserCOMPUTER");
    EXPECT_EQ(ResponsesOf(oem).flags, 0x00008206u);
}

TEST(NtlmMessages, SplitUserAtTheFirstBackslash) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"DOM\\user", "DOM", "user"}, {"user", "", "user"}, {"a\\b\\c", "a", "b\\c"}, {"\\u", "", "u"}};
    for (const auto& [whole, domain, user] : cases) {
        std::string d, u;
        NtlmSplitUser(whole, d, u);
        EXPECT_EQ(d, domain) << whole;
        EXPECT_EQ(u, user) << whole;
    }
}

// A challenge with one field changed: two bytes at offset.
std::string Patched(std::size_t at, std::uint16_t value, std::string m = kChallengeV2) {
    m[at] = static_cast<char>(value & 0xFF);
    m[at + 1] = static_cast<char>(value >> 8);
    return Base64FromBytes(m);
}

TEST(NtlmMessages, UnreadableChallengesAreRefused) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not base64", "TlRMTVNTUAACAAAA!!"},
        {"shorter than the header", Base64FromBytes(kChallengeV2.substr(0, 31))},
        {"wrong signature", Base64FromBytes("NTLMSSQ" + kChallengeV2.substr(7))},
        {"a type 1 message", Patched(8, 1)},
        {"target name past the end", Patched(16, 0xFFF0)},
        {"target name longer than the message", Patched(12, 0x0400)},
        {"odd Unicode target name", Patched(12, 11)},
        {"target information past the end", Patched(44, 0x00F0)},
        {"target information longer than the message", Patched(40, 0x0200)},
        {"a pair running past the block", Patched(kChallengeV2.size() - 36 + 2, 0x0100)},
        {"cut inside the target information", Base64FromBytes(kChallengeV2.substr(0, kChallengeV2.size() - 4))},
    };
    for (const auto& [name, text] : cases) {
        const TNTLM_Msg2_Info info = NtlmReadChallenge(text);
        EXPECT_FALSE(info.SrvRespOk) << name;
        EXPECT_TRUE(info.Target.empty() && info.TargetInfoBlock.empty()) << name;
    }
}

// Old servers send 32 or 40 bytes: the challenge, no target information.
TEST(NtlmMessages, ShortChallengesWithoutTargetInformationAreRead) {
    std::string m = kChallengeV2.substr(0, 40);
    m[12] = m[13] = 0;  // no target name
    const TNTLM_Msg2_Info info = NtlmReadChallenge(Base64FromBytes(m));
    EXPECT_TRUE(info.SrvRespOk);
    EXPECT_EQ(Hex(info.Challenge), "0123456789abcdef");
    EXPECT_TRUE(info.TargetInfoBlock.empty());
}

}  // namespace

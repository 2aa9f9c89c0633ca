/*
 * Builds the client's NTLM negotiate and authenticate messages and reads the server's challenge.
 * Each message is a fixed header whose security buffers (length, length, offset) point into a
 * payload appended after it. Reading does the reverse, with every offset checked by Inside.
 * NtlmReadChallenge fills a TNTLM_Msg2_Info, and NtlmAuthenticateBytes takes from it the
 * challenge, the Unicode choice, the flags and the target information, while ComputeResponses
 * picks the LM and NT responses by compatibility level.
 */
#include "http/auth/NtlmMessages.h"

#include <chrono>
#include <cstring>

#include "http/auth/Base64.h"
#include "http/auth/Des.h"
#include "http/auth/HexText.h"
#include "http/auth/HmacMd5.h"
#include "http/auth/Md4.h"
#include "http/auth/Md5.h"
#include "http/auth/RandomBelow.h"
#include "platform/Utf8.h"

namespace {

constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
// Also the size of the type 1 header built below, where its workstation text starts.
constexpr std::size_t kChallengeHeader = 32;    // up to and including the server challenge
constexpr std::size_t kTargetInfoHeader = 48;   // with the target information field
constexpr std::size_t kAuthenticateHeader = 64;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochDifference = 11644473600ull;

std::uint16_t Load16(std::string_view m, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(m[at]) | (static_cast<std::uint8_t>(m[at + 1]) << 8));
}

std::uint32_t Load32(std::string_view m, std::size_t at) {
    return LoadLe32(reinterpret_cast<const std::uint8_t*>(m.data() + at));
}

void Put16(std::string& m, std::size_t at, std::size_t v) {
    m[at] = static_cast<char>(v & 0xFF);
    m[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& m, std::size_t at, std::uint32_t v) {
    StoreLe32(reinterpret_cast<std::uint8_t*>(m.data() + at), v);
}

// A security buffer: length twice, then the offset.
void PutField(std::string& m, std::size_t at, std::size_t length, std::size_t offset) {
    Put16(m, at, length);
    Put16(m, at + 2, length);
    Put32(m, at + 4, static_cast<std::uint32_t>(offset));
}

// Text as 8-bit characters: code points up to U+00FF as themselves, others as "?".
std::string EightBit(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const platform::Utf8Char c = platform::DecodeUtf8Char(text, i);
        // Example: 'é' (U+00E9) becomes the byte 0xE9, while '€' becomes '?'.
        bytes += c.code <= 0xFF ? static_cast<char>(c.code) : '?';
        i += c.length;
    }
    return bytes;
}

std::string FromEightBit(std::string_view bytes) {
    std::string text;
    // Each byte is taken as the code point of the same value, so 0xE9 comes back as 'é' in two
    // UTF-8 bytes.
    for (unsigned char c : bytes)
        platform::AppendUtf8(text, c);
    return text;
}

std::string WireText(const std::string& text, bool unicode) {
    return unicode ? platform::Utf8ToUtf16Le(text) : EightBit(text);
}

std::string ReadText(std::string_view bytes, bool unicode) {
    return unicode ? platform::Utf16LeToUtf8(bytes) : FromEightBit(bytes);
}

char32_t UpperCase(char32_t c) {
    // ASCII and Latin-1 lower-case letters move down by 0x20 (é 0xE9 to É 0xC9); 0xF7 (÷) is kept;
    // ÿ 0xFF has its capital outside Latin-1, at U+0178.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 0x20;
    return c == 0xFF ? 0x178 : c;
}

std::string UpperCaseText(std::string_view text) {
    std::string upper;
    for (std::size_t i = 0; i < text.size();) {
        const platform::Utf8Char c = platform::DecodeUtf8Char(text, i);
        platform::AppendUtf8(upper, UpperCase(c.code));
        i += c.length;
    }
    return upper;
}

template <std::size_t N>
std::string AsBytes(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
}

// Whether [offset, offset + length) lies inside a message of Size bytes;
// an empty field may point anywhere.
bool Inside(std::uint32_t offset, std::uint32_t length, std::size_t size) {
    // The sum is taken in 64 bits, so an offset near 2^32 cannot wrap round and pass the check.
    return length == 0 || static_cast<std::uint64_t>(offset) + length <= size;
}

// The target information pairs: identifier, length, value; the server's
// name (1) and domain (2) are kept. False when a pair runs past the block.
bool ReadTargetInfo(TNTLM_Msg2_Info& info) {
    const std::string_view block = info.TargetInfoBlock;
    std::size_t at = 0;
    // A block ending in 1 to 3 stray bytes leaves the loop and fails the final check; an empty
    // block passes.
    while (at + 4 <= block.size()) {
        const std::uint16_t id = Load16(block, at), length = Load16(block, at + 2);
        // Identifier 0 ends the list, and any bytes after it are not looked at.
        if (id == 0)
            return true;
        // A value running past the block, or an odd byte count for a UTF-16 name, makes the whole
        // challenge unreadable.
        if (at + 4 + length > block.size() || ((id == 1 || id == 2) && info.Unicode && length % 2 != 0))
            return false;
        const std::string value = ReadText(block.substr(at + 4, length), info.Unicode);
        if (id == 1)
            info.Server = value;
        else if (id == 2)
            info.Domain = value;
        at += 4 + length;
    }
    return at == block.size();
}

struct TResponses {
    std::string Lm, Nt;
    bool Ntlm2Session = false;
};

TResponses ComputeResponses(const std::string& User, const std::string& Domain, std::uint32_t Level,
                            const TNTLM_Msg2_Info& Info, const std::string& Password, const TNtlmClientNonce& Nonce) {
    TResponses r;
    const TNtlmHash ntHash = NtlmNtHash(Password);
    const std::string client = AsBytes(Nonce.ClientChallenge);
    // The NTLMv2 blob is two bytes of 1, six zeros, the timestamp in little-endian, the client
    // challenge, four zeros, the target information as received and four more zeros.
    if (Level >= 3) {
        const TNtlmHash v2 = NtlmV2Hash(ntHash, User, Domain);
        std::string blob("\x01\x01\0\0\0\0\0\0", 8);
        for (int i = 0; i < 8; ++i)
            blob += static_cast<char>((Nonce.Timestamp >> (8 * i)) & 0xFF);
        blob += client;
        blob += std::string(4, '\0') + Info.TargetInfoBlock + std::string(4, '\0');
        const std::string challenge = AsBytes(Info.Challenge);
        // Both responses are HMAC-MD5 keyed by the v2 hash over the server challenge plus what
        // follows: the blob for NT, and the client challenge for LM, which makes LM 16 + 8 = 24
        // bytes.
        r.Nt = AsBytes(HmacMd5(AsBytes(v2), challenge + blob)) + blob;
        r.Lm = AsBytes(HmacMd5(AsBytes(v2), challenge + client)) + client;
        return r;
    }
    // Level 0 never takes this branch, even when the server asks for NTLM2 session security.
    if (Level >= 1 && (Info.Flags & ntlmflag::Ntlm2Session)) {
        // The first 8 bytes of MD5(server challenge + client challenge) take the place of the
        // server challenge in the DES response.
        const TMd5Digest session = Md5Of(AsBytes(Info.Challenge) + client);
        std::array<std::uint8_t, 8> sessionHash;
        std::memcpy(sessionHash.data(), session.data(), 8);
        r.Nt = NtlmDesResponse(ntHash, sessionHash);
        r.Lm = client + std::string(16, '\0');
        r.Ntlm2Session = true;
        return r;
    }
    r.Nt = NtlmDesResponse(ntHash, Info.Challenge);
    // Level 2 sends the NT response twice instead of the password's LM response.
    r.Lm = Level == 2 ? r.Nt : NtlmDesResponse(NtlmLmHash(Password), Info.Challenge);
    return r;
}

}  // namespace

TNtlmClientNonce TNtlmClientNonce::Fresh() {
    TNtlmClientNonce nonce;
    // Each RandomBelow(65536) call fills two bytes, low byte first: four calls for the 8 bytes.
    for (std::size_t i = 0; i < nonce.ClientChallenge.size(); i += 2) {
        const std::uint32_t v = RandomBelow(65536);
        nonce.ClientChallenge[i] = static_cast<std::uint8_t>(v & 0xFF);
        nonce.ClientChallenge[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Microseconds since 1970 plus the epoch gap in microseconds, times 10 for 100-nanosecond
    // units: one second after 1970 gives (1,000,000 + 11644473600 × 1,000,000) × 10.
    nonce.Timestamp = (static_cast<std::uint64_t>(since1970.count()) + kEpochDifference * 1000000) * 10;
    return nonce;
}

void NtlmSplitUser(const std::string& UserName, std::string& Domain, std::string& User) {
    // Only the first backslash splits: a\b\c gives domain a and user b\c.
    const auto slash = UserName.find('\\');
    Domain = slash == std::string::npos ? "" : UserName.substr(0, slash);
    User = slash == std::string::npos ? UserName : UserName.substr(slash + 1);
}

std::string NtlmNegotiateMessage(const std::string& Workstation, const std::string& Domain,
                                 std::uint32_t LmCompatLevel) {
    // Names are upper-cased before being narrowed, so ÿ becomes U+0178 and then '?'.
    const std::string workstation = EightBit(UpperCaseText(Workstation));
    const std::string domain = EightBit(UpperCaseText(Domain));
    std::uint32_t flags = ntlmflag::Unicode | ntlmflag::Oem | ntlmflag::RequestTarget | ntlmflag::Ntlm |
                          ntlmflag::AlwaysSign;
    // Only level 1 asks for NTLM2 session security here; level 2 still uses it when the challenge
    // sets the flag.
    if (LmCompatLevel == 1)
        flags |= ntlmflag::Ntlm2Session;
    if (!workstation.empty())
        flags |= ntlmflag::WorkstationSupplied;
    if (!domain.empty())
        flags |= ntlmflag::DomainSupplied;
    // Signature, type 1 at 8, flags at 12, domain buffer at 16, workstation buffer at 24; the
    // workstation bytes follow the header and the domain follows them.
    std::string m(kChallengeHeader, '\0');
    std::memcpy(m.data(), kSignature, 8);
    Put32(m, 8, 1);
    Put32(m, 12, flags);
    PutField(m, 16, domain.size(), kChallengeHeader + workstation.size());
    PutField(m, 24, workstation.size(), kChallengeHeader);
    return Base64FromBytes(m + workstation + domain);
}

TNTLM_Msg2_Info NtlmReadChallenge(std::string_view Text) {
    TNTLM_Msg2_Info info;
    const std::optional<std::string> bytes = Base64ToBytes(Text);
    // Bad base64, fewer bytes than the header, a wrong signature or a type other than 2 give an
    // info with SrvRespOk false.
    if (!bytes || bytes->size() < kChallengeHeader || std::memcmp(bytes->data(), kSignature, 8) != 0 ||
        Load32(*bytes, 8) != 2)
        return info;
    const std::string_view m = *bytes;
    // The target name buffer has its length at 12 and its offset at 16; the copy of the length at
    // 14 is not read.
    info.Flags = Load32(m, 20);
    info.Unicode = (info.Flags & ntlmflag::Unicode) != 0;
    const std::uint16_t targetLength = Load16(m, 12);
    const std::uint32_t targetOffset = Load32(m, 16);
    // A UTF-16 target needs an even byte count; on this return Flags and Unicode may already be
    // set, but SrvRespOk stays false.
    if (!Inside(targetOffset, targetLength, m.size()) || (info.Unicode && targetLength % 2 != 0))
        return info;
    if (targetLength > 0)
        info.Target = ReadText(m.substr(targetOffset, targetLength), info.Unicode);
    std::memcpy(info.Challenge.data(), m.data() + 24, 8);
    // Older servers end the message after the challenge (and 8 reserved bytes).
    if (m.size() >= kTargetInfoHeader) {
        const std::uint16_t infoLength = Load16(m, 40);
        const std::uint32_t infoOffset = Load32(m, 44);
        // From here on, a failure returns an empty info, dropping the target and challenge already
        // read.
        if (!Inside(infoOffset, infoLength, m.size()))
            return TNTLM_Msg2_Info{};
        if (infoLength > 0)
            info.TargetInfoBlock = std::string(m.substr(infoOffset, infoLength));
        if (!ReadTargetInfo(info))
            return TNTLM_Msg2_Info{};
    }
    info.SrvRespOk = true;
    return info;
}

std::string NtlmAuthenticateBytes(const std::string& Domain, const std::string& Workstation, const std::string& User,
                                  std::uint32_t LmCompatLevel, const TNTLM_Msg2_Info& Info,
                                  const std::string& Password, const TNtlmClientNonce& Nonce) {
    const TResponses responses = ComputeResponses(User, Domain, LmCompatLevel, Info, Password, Nonce);
    const std::string domain = WireText(Domain, Info.Unicode);
    const std::string user = WireText(User, Info.Unicode);
    const std::string workstation = WireText(Workstation, Info.Unicode);
    // Header slots: LM at 12, NT at 20, domain 28, user 36, workstation 44, session key 52, flags
    // 60. Offsets are accumulated in the same order as the pieces are appended at the end, and the
    // two orders must match.
    std::string m(kAuthenticateHeader, '\0');
    std::memcpy(m.data(), kSignature, 8);
    Put32(m, 8, 3);
    std::size_t at = kAuthenticateHeader;
    PutField(m, 28, domain.size(), at);
    at += domain.size();
    PutField(m, 36, user.size(), at);
    at += user.size();
    PutField(m, 44, workstation.size(), at);
    at += workstation.size();
    PutField(m, 12, responses.Lm.size(), at);
    at += responses.Lm.size();
    PutField(m, 20, responses.Nt.size(), at);
    at += responses.Nt.size();
    PutField(m, 52, 0, at);  // no session key
    // Text encoding follows the challenge: Unicode when the server set it, otherwise OEM.
    std::uint32_t flags = ntlmflag::AlwaysSign | ntlmflag::Ntlm | ntlmflag::RequestTarget |
                          (Info.Unicode ? ntlmflag::Unicode : ntlmflag::Oem);
    if (responses.Ntlm2Session)
        flags |= ntlmflag::Ntlm2Session;
    Put32(m, 60, flags);
    return m + domain + user + workstation + responses.Lm + responses.Nt;
}

std::string NtlmAuthenticateMessage(const std::string& Domain, const std::string& Workstation,
                                    const std::string& User, std::uint32_t LmCompatLevel,
                                    const TNTLM_Msg2_Info& Info, const std::string& Password) {
    // Each call draws a fresh nonce, so responses that use it differ between two calls on the same
    // challenge.
    return Base64FromBytes(NtlmAuthenticateBytes(Domain, Workstation, User, LmCompatLevel, Info, Password,
                                                 TNtlmClientNonce::Fresh()));
}

TNtlmHash NtlmLmHash(const std::string& Password) {
    // The password is upper-cased, narrowed, cut and zero-padded to 14 bytes; each 7-byte half
    // becomes a DES key that encrypts the fixed block, and the two 8-byte outputs make the 16-byte
    // hash.
    std::string key = EightBit(UpperCaseText(Password)).substr(0, 14);
    key.resize(14, '\0');
    static constexpr TDesBlock kMagic = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    TNtlmHash hash;
    for (int half = 0; half < 2; ++half) {
        const TDesBlock out =
            DesEncrypt(DesKeyFrom7(reinterpret_cast<const std::uint8_t*>(key.data()) + 7 * half), kMagic);
        std::memcpy(hash.data() + 8 * half, out.data(), 8);
    }
    return hash;
}

TNtlmHash NtlmNtHash(const std::string& Password) {
    // MD4 of the password as UTF-16LE, without upper-casing.
    return Md4Of(platform::Utf8ToUtf16Le(Password));
}

TNtlmHash NtlmV2Hash(const TNtlmHash& NtHash, const std::string& User, const std::string& Domain) {
    // Only the user is upper-cased; the domain goes in as given, and both are joined before the
    // UTF-16LE conversion.
    return HmacMd5(AsBytes(NtHash), platform::Utf8ToUtf16Le(UpperCaseText(User) + Domain));
}

std::string NtlmDesResponse(const TNtlmHash& Hash, const std::array<std::uint8_t, 8>& Data) {
    // Zero-filled, so key bytes 16 to 20 are zeros.
    std::uint8_t keys[21] = {};
    std::memcpy(keys, Hash.data(), Hash.size());
    std::string response;
    for (int i = 0; i < 3; ++i) {
        const TDesBlock out = DesEncrypt(DesKeyFrom7(keys + 7 * i), Data);
        response.append(reinterpret_cast<const char*>(out.data()), out.size());
    }
    return response;
}

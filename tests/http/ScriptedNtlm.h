// An NTLM handshake as a server or proxy runs it, for scripted servers: a
// challenge naming NTLM to a request without the scheme's header, the
// published example's type 2 message to a type 1, and the document to a
// type 3 whose user, domain and response are right for the password
// (NTLMv1 or NTLMv2, whichever the client sent). The handshake must stay
// on one connection: the reply to the type 1 keeps it open.
#pragma once

#include <string>

#include "HttpTestSupport.h"
#include "ScriptedHttpServer.h"
#include "http/auth/Base64.h"
#include "http/auth/HexText.h"
#include "http/auth/HmacMd5.h"
#include "http/auth/NtlmMessages.h"
#include "platform/Utf8.h"

namespace httptest {

// The published example's challenge: server challenge 0123456789abcdef,
// target "Server", domain "Domain", flags e28a8233 (Unicode, extended
// session security among them).
inline std::string NtlmExampleChallenge() {
    return FromHex("4e544c4d53535000" "02000000" "0c000c0038000000" "33828ae2" "0123456789abcdef"
                   "0000000000000000" "2400240044000000" "060070170000000f") +
           Utf16("Server") + FromHex("02000c00") + Utf16("Domain") + FromHex("01000c00") + Utf16("Server") +
           FromHex("00000000");
}

// Whether a type 3 message (bytes) is the answer of User in Domain with
// Password to the example challenge: an NTLMv1, NTLM2 session or NTLMv2
// response.
inline bool NtlmAnswerIsRight(const std::string& type3, const std::string& user, const std::string& domain,
                              const std::string& password) {
    if (type3.size() < 64 || type3.compare(0, 12, FromHex("4e544c4d53535000" "03000000")) != 0)
        return false;
    auto field = [&](std::size_t at) {
        const std::size_t length =
            static_cast<std::uint8_t>(type3[at]) | (static_cast<std::uint8_t>(type3[at + 1]) << 8);
        const std::size_t offset = LoadLe32(reinterpret_cast<const std::uint8_t*>(type3.data() + at + 4));
        return offset <= type3.size() && length <= type3.size() - offset ? type3.substr(offset, length) : "";
    };
    if (field(28) != Utf16(domain) || field(36) != Utf16(user))
        return false;
    const std::string nt = field(20);
    TNTLM_Msg2_Info challenge = NtlmReadChallenge(Base64FromBytes(NtlmExampleChallenge()));
    const TNtlmHash ntHash = NtlmNtHash(password);
    if (nt.size() == 24) {
        const std::string lm = field(12);
        std::array<std::uint8_t, 8> data = challenge.Challenge;
        if (lm.size() == 24 && lm.substr(8) == std::string(16, '\0')) {  // NTLM2 session: lm holds the client nonce
            const TMd5Digest session = Md5Of(std::string(reinterpret_cast<const char*>(data.data()), 8) + lm.substr(0, 8));
            std::copy_n(session.begin(), 8, data.begin());
        }
        return nt == NtlmDesResponse(ntHash, data);
    }
    if (nt.size() <= 16)
        return false;
    const TNtlmHash v2 = NtlmV2Hash(ntHash, user, domain);
    const std::string key(reinterpret_cast<const char*>(v2.data()), v2.size());
    const std::string server(reinterpret_cast<const char*>(challenge.Challenge.data()), 8);
    const TMd5Digest proof = HmacMd5(key, server + nt.substr(16));
    return nt.compare(0, 16, std::string(reinterpret_cast<const char*>(proof.data()), 16)) == 0;
}

// The handler of such a server (Proxy: status 407 and the Proxy- headers);
// Document is the whole reply once the client has authenticated.
inline testsupport::ScriptedHttpServer::Handler NtlmServer(bool proxy, const std::string& user,
                                                            const std::string& domain, const std::string& password,
                                                            const std::string& document) {
    using Reply = testsupport::ScriptedHttpServer::Reply;
    const std::string status = proxy ? "407 Proxy Authentication Required" : "401 Unauthorized";
    const std::string challengeName = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    const std::string answerName = proxy ? "Proxy-Authorization" : "Authorization";
    return [=](const std::string& request, int) {
        auto challenge = [&](const std::string& value, bool keep) {
            return Reply{"HTTP/1.1 " + status + "\r\n" + challengeName + ": " + value +
                             "\r\nContent-Length: 6\r\nConnection: " + (keep ? "keep-alive" : "close") + "\r\n\r\ndenied",
                         !keep};
        };
        const std::string value = HeaderValue(request, answerName);
        const auto message = value.rfind("NTLM ", 0) == 0 ? Base64ToBytes(value.substr(5)) : std::nullopt;
        if (!message || message->size() < 12)
            return challenge("NTLM", false);
        if ((*message)[8] == 1)
            return challenge("NTLM " + Base64FromBytes(NtlmExampleChallenge()), true);
        return NtlmAnswerIsRight(*message, user, domain, password) ? Reply{document} : challenge("NTLM", false);
    };
}

}  // namespace httptest

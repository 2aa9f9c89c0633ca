// The challenge parser and the authentication session of one side (Basic,
// Digest, NTLM) on any sequence of answers. Input: a settings byte, then
// answers separated by blank lines, each its challenge header values, one
// a line. Every value must be parsed within its bytes, and every
// Authorization value must be a single header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/auth/DigestAuth.h"
#include "http/auth/HttpAuthSession.h"
#include "http/auth/HttpChallenge.h"

namespace {

std::vector<std::vector<std::string>> Answers(std::string_view aText) {
    std::vector<std::vector<std::string>> answers(1);
    std::size_t start = 0;
    while (start <= aText.size()) {
        const std::size_t end = std::min(aText.find('\n', start), aText.size());
        const std::string_view line = aText.substr(start, end - start);
        if (line.empty()) {
            if (!answers.back().empty())
                answers.emplace_back();
        } else {
            answers.back().emplace_back(line);
        }
        start = end + 1;
    }
    return answers;
}

void CheckHeaderValue(const std::string& aValue) {
    if (aValue.find_first_of("\r\n") != std::string::npos)
        std::abort();
}

// The parser and the Digest pieces on their own, without the session's choices.
void ReadEveryChallenge(const std::string& aValue) {
    for (const THttpChallenge& challenge : ParseChallenges(aValue)) {
        if (!challenge.IsScheme("Digest"))
            continue;
        TAuthDigestResponseInfo info;
        DigestChallengeRead(challenge, info);
        if (DigestChallengeCheck(info))
            CheckHeaderValue(DigestCredentialsText("user", "pass\"word", "GET", "/doc?a=\"b\"", info, "0123456789abcdef"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    if (aSize < 1)
        return 0;
    const std::uint8_t settings = aData[0];
    const auto answers = Answers(std::string_view(reinterpret_cast<const char*>(aData) + 1, aSize - 1));

    THttpAuthSession session(settings & 1);
    session.AllowBasic = !(settings & 2);
    session.AllowDigest = !(settings & 4);
    session.AllowNtlm = !(settings & 8);
    session.LmCompatLevel = (settings >> 4) & 3;
    session.Workstation = "WORKSTATION";
    const THttpCredentials credentials{(settings & 0x40) ? "DOMAIN\\user" : "user", "password"};
    const THttpAuthType preemptive = (settings & 0x80) ? httpAuthBasic : httpAuthNone;
    session.Start(credentials, preemptive, false);
    CheckHeaderValue(session.Authorization(credentials, "GET", "/doc"));
    for (const auto& values : answers) {
        for (const std::string& value : values)
            ReadEveryChallenge(value);
        session.Update(true, false);
        if (session.Answer(credentials, values) != THttpAuthSession::TOutcome::Retry)
            break;
        CheckHeaderValue(session.Authorization(credentials, "GET", "/doc"));
    }
    session.Update(false, true);
    return 0;
}

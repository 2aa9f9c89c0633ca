// The challenges of a WWW-Authenticate or Proxy-Authenticate header value:
// a scheme word, then either one token68 (an NTLM message) or a list of
// name=value parameters whose values may be quoted strings with escapes.
// One header value may hold several challenges separated by commas.
//
// The parser reads only the bytes it is given and keeps nothing of a
// challenge it could not read to its end: it stops there and returns the
// challenges complete before it. Names are compared without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct THttpChallenge {
    std::string Scheme;   // as sent
    std::string Token68;  // the single token after the scheme, if that is what follows
    std::vector<std::pair<std::string, std::string>> Params;  // names in lower case, values unquoted

    bool IsScheme(std::string_view Name) const;
    // The first parameter of that (lower-case) name, or nullptr.
    const std::string* Param(std::string_view Name) const;
};

std::vector<THttpChallenge> ParseChallenges(std::string_view Value);

// The scheme names in the values, each once, in the order they first appear.
std::vector<std::string> ChallengeSchemes(const std::vector<std::string>& Values);

// Digest access authentication (MD5 and MD5-sess, quality of protection
// "auth" or none): reading a challenge and computing the parameters of the
// Authorization or Proxy-Authorization line that answers it.
#pragma once

#include <cstdint>
#include <string>

#include "http/auth/HttpChallenge.h"

struct TAuthDigestResponseInfo {
    std::int32_t Nc = 0;  // lines built for this challenge so far
    std::string Realm, Qop, Algorithm, Nonce, Opaque, Domain;
    bool Stale = false;
};

// Fills Info from a Digest challenge (Nc starts at 0). Missing parameters
// stay empty; qop and algorithm keep their whole (list) text.
void DigestChallengeRead(const THttpChallenge& Challenge, TAuthDigestResponseInfo& Info);

// Picks "auth" out of the qop list and MD5 or MD5-sess out of the
// algorithm list, and returns whether the challenge can be answered: a
// realm and a nonce, the algorithm MD5 (also when none is named) or
// MD5-sess, and no qop or one that offers "auth".
bool DigestChallengeCheck(TAuthDigestResponseInfo& Info);

// The parameter text of the answer to Info's challenge for one request:
// Uri is the request target exactly as the request line carries it. Counts
// the line in Info.Nc. Cnonce is the client's nonce (used only with a qop). User and password enter the hashes as the bytes given;
// quoted values have '"' and '\' escaped.
std::string DigestCredentialsText(const std::string& User, const std::string& Password, const std::string& Method,
                                  const std::string& Uri, TAuthDigestResponseInfo& Info, const std::string& Cnonce);

// A fresh client nonce: 16 hexadecimal digits from RandomBelow.
std::string DigestNewCnonce();

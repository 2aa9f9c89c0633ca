/*
 * Reads a Digest challenge's parameters into TAuthDigestResponseInfo and narrows its algorithm and
 * qop lists to what can be answered. It then builds the answering parameter text from MD5 hashes
 * of user, realm, password, method and target. DigestChallengeCheck leaves Info in the form
 * DigestCredentialsText expects, and each call to the latter counts one more request in Info.Nc.
 */
#include "http/auth/DigestAuth.h"

#include <cstdio>

#include "http/auth/Md5.h"
#include "http/auth/RandomBelow.h"
#include "platform/StringList.h"

namespace {

std::string Trim(std::string_view s) {
    // Blanks are spaces and tabs only; text made only of blanks trims to "".
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return "";
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// The item of a comma-separated list that equals one of Wanted (tried in
// order, without regard to case), or "" when none does.
std::string PickFromList(const std::string& List, std::initializer_list<std::string_view> Wanted) {
    for (std::string_view wanted : Wanted) {
        // Using <= lets the empty item after a trailing comma be compared too. The item is
        // returned as written, keeping its own case. The order of Wanted decides, not the list
        // order: "MD5-sess, MD5" picks "MD5".
        for (std::size_t start = 0; start <= List.size();) {
            const std::size_t comma = std::min(List.find(',', start), List.size());
            const std::string item = Trim(std::string_view(List).substr(start, comma - start));
            if (platform::SameText(item, wanted))
                return item;
            start = comma + 1;
        }
    }
    return "";
}

std::string Quoted(const std::string& Value) {
    std::string text = "\"";
    for (char c : Value) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + "\"";
}

std::string Hex(const std::string& Text) {
    return Md5ToHex(Md5Of(Text));
}

}  // namespace

void DigestChallengeRead(const THttpChallenge& Challenge, TAuthDigestResponseInfo& Info) {
    // Resetting first clears Nc and any parameter an earlier challenge had but this one lacks.
    Info = TAuthDigestResponseInfo{};
    auto take = [&](const char* name, std::string& into) {
        if (const std::string* v = Challenge.Param(name))
            into = *v;
    };
    take("realm", Info.Realm);
    take("domain", Info.Domain);
    take("nonce", Info.Nonce);
    take("opaque", Info.Opaque);
    take("algorithm", Info.Algorithm);
    take("qop", Info.Qop);
    const std::string* stale = Challenge.Param("stale");
    // Any stale value other than "true", in any case, counts as false.
    Info.Stale = stale && platform::SameText(*stale, "true");
}

bool DigestChallengeCheck(TAuthDigestResponseInfo& Info) {
    if (!Info.Algorithm.empty()) {
        Info.Algorithm = PickFromList(Info.Algorithm, {"MD5", "MD5-sess"});
        if (Info.Algorithm.empty())
            return false;  // only other algorithms offered
    }
    if (!Info.Qop.empty()) {
        Info.Qop = PickFromList(Info.Qop, {"auth"});
        if (Info.Qop.empty())
            return false;  // "auth-int" alone
    }
    return !Info.Realm.empty() && !Info.Nonce.empty();
}

std::string DigestCredentialsText(const std::string& User, const std::string& Password, const std::string& Method,
                                  const std::string& Uri, TAuthDigestResponseInfo& Info, const std::string& Cnonce) {
    // The count goes up before use, so the first line for a challenge carries nc=00000001.
    ++Info.Nc;
    const bool qop = !Info.Qop.empty();
    // An empty algorithm, which the check keeps when none was named, means plain MD5.
    const bool session = platform::SameText(Info.Algorithm, "MD5-sess");
    // Without a qop there is neither a count nor a client nonce.
    const std::string cnonce = qop ? Cnonce : "";
    char nc[9] = "";
    if (qop)
        std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(Info.Nc));
    std::string ha1 = Hex(User + ":" + Info.Realm + ":" + Password);
    if (session)
        ha1 = Hex(ha1 + ":" + Info.Nonce + ":" + cnonce);
    const std::string ha2 = Hex(Method + ":" + Uri);
    // With a qop, the response hash also covers the count, client nonce and qop; without one it
    // covers HA1, the nonce and HA2 alone.
    const std::string response = qop ? Hex(ha1 + ":" + Info.Nonce + ":" + nc + ":" + cnonce + ":" + Info.Qop + ":" + ha2)
                                     : Hex(ha1 + ":" + Info.Nonce + ":" + ha2);
    std::string text = "username=" + Quoted(User) + ", realm=" + Quoted(Info.Realm) + ", nonce=" +
                       Quoted(Info.Nonce) + ", uri=" + Quoted(Uri) + ", response=" + Quoted(response);
    if (!Info.Opaque.empty())
        text += ", opaque=" + Quoted(Info.Opaque);
    // The algorithm is named only for MD5-sess; qop and nc go unquoted.
    if (session)
        text += ", algorithm=" + Info.Algorithm;
    if (qop)
        text += ", qop=" + Info.Qop + ", nc=" + nc + ", cnonce=" + Quoted(cnonce);
    return text;
}

std::string DigestNewCnonce() {
    // Holds two eight-digit groups plus the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", RandomBelow(UINT32_MAX), RandomBelow(UINT32_MAX));
    return text;
}

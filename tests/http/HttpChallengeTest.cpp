// Challenge header values as servers write them, and the Digest answer to
// RFC 2617's own example.
#include <gtest/gtest.h>

#include <string>

#include "http/auth/DigestAuth.h"
#include "http/auth/HttpChallenge.h"

namespace {

// Each challenge as "Scheme[token68]{name=value;...}".
std::string Show(const std::string& value) {
    // The challenges are shown in the order parsed, each followed by a space. "Basic
    // realm=\"Restricted\"" shows as "Basic{realm=Restricted;} ", and a value with no challenges
    // shows as "".
    std::string text;
    for (const auto& c : ParseChallenges(value)) {
        text += c.Scheme;
        if (!c.Token68.empty())
            text += "[" + c.Token68 + "]";
        if (!c.Params.empty()) {
            text += "{";
            for (const auto& [name, v] : c.Params)
                text += name + "=" + v + ";";
            text += "}";
        }
        text += " ";
    }
    return text;
}

// The cases show that parameter names are lowercased (REALM becomes realm) while values keep their
// case (stale=TRUE). Quoted strings are unescaped and keep their commas, and empty list elements
// are skipped. A bad element ends parsing but keeps the challenges before it; when the first
// challenge is bad, nothing is kept. Within quotes, CR, an escaped LF and NUL all stop parsing,
// while a tab is allowed.
TEST(HttpChallenge, ReadsWhatServersSend) {
    const std::pair<std::string, std::string> cases[] = {
        {"Basic realm=\"Restricted\"", "Basic{realm=Restricted;} "},
        {"NTLM", "NTLM "},
        {"NTLM TlRMTVNTUAACAAAA==", "NTLM[TlRMTVNTUAACAAAA==] "},
        {"Negotiate, NTLM", "Negotiate NTLM "},
        {"Digest realm=\"a, b\", nonce=\"x\\\"y\\\\z\", qop=\"auth,auth-int\", algorithm=MD5",
         "Digest{realm=a, b;nonce=x\"y\\z;qop=auth,auth-int;algorithm=MD5;} "},
        {"Basic REALM = \"x\" , Digest Realm=r,NONCE=n, NTLM",
         "Basic{realm=x;} Digest{realm=r;nonce=n;} NTLM "},
        {"Digest realm=\"r\",,  stale=TRUE ,", "Digest{realm=r;stale=TRUE;} "},
        // What cannot be read ends the value; what came before stays.
        {"Basic realm=\"x\", Digest realm=\"unclosed", "Basic{realm=x;} "},
        {"Digest realm", "Digest[realm] "},  // a token68, as far as the grammar goes
        {"Basic realm=a b", ""},
        {"=x", ""},
        {"\"Basic\"", ""},
        {"Basic\\ realm=x", ""},
        {"", ""},
        // A quoted string holds no control characters, escaped or not, so
        // none can reach the header line that echoes it.
        {"Basic realm=\"x\", Digest realm=\"a\rInjected: 1\", nonce=n", "Basic{realm=x;} "},
        {"Digest realm=\"a\\\nb\", nonce=n", ""},
        {std::string("Digest realm=\"a") + '\0' + "b\", nonce=n", ""},
        {"Digest realm=\"tab\there\", nonce=n", "Digest{realm=tab\there;nonce=n;} "},
    };
    for (const auto& [value, shown] : cases)
        EXPECT_EQ(Show(value), shown) << value;
}

// Of 1000 challenges, only 16 are returned, and 1000 parameters in one challenge give no
// challenges at all. ChallengeSchemes merges the values and drops schemes that differ only in
// case, keeping the first spelling in the order of first appearance.
TEST(HttpChallenge, HugeValuesAreReadWithinBounds) {
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "Basic realm=\"r" + std::to_string(i) + "\", ";
    EXPECT_EQ(ParseChallenges(many).size(), 16u);
    std::string params = "Digest ";
    for (int i = 0; i < 1000; ++i)
        params += "p" + std::to_string(i) + "=v, ";
    EXPECT_TRUE(ParseChallenges(params).empty());
    EXPECT_EQ(ChallengeSchemes({"Basic realm=x", "basic realm=y, Digest realm=z"}),
              (std::vector<std::string>{"Basic", "Digest"}));
}

// qop "auth,auth-int" yields qop=auth, with nc counted from 00000001 and the given cnonce. The
// expected response hash is the example's own value.
TEST(DigestAuth, AnswersRfc2617sExample) {
    TAuthDigestResponseInfo info;
    DigestChallengeRead(ParseChallenges("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")[0],
                        info);
    ASSERT_TRUE(DigestChallengeCheck(info));
    EXPECT_EQ(DigestCredentialsText("Mufasa", "Circle Of Life", "GET", "/dir/index.html", info, "0a4f113b"),
              "username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
              "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"");
    // The same challenge once more counts the nonce.
    EXPECT_NE(DigestCredentialsText("Mufasa", "Circle Of Life", "GET", "/dir/index.html", info, "0a4f113b")
                  .find("nc=00000002"),
              std::string::npos);
}

// From an algorithm list, the first supported entry is chosen and keeps the spelling sent
// (md5-sess). From a qop list, auth is chosen. auth-int alone, SHA-256 alone, and a challenge
// without a realm or without a nonce are refused. When the challenge gives no algorithm or qop,
// the field stays empty.
TEST(DigestAuth, ChoosesFromListsAndRefusesWhatItCannotAnswer) {
    const std::tuple<std::string, bool, std::string, std::string> cases[] = {
        // challenge parameters                                 ok     algorithm   qop
        {"realm=r, nonce=n, algorithm=\"MD5,MD5-sess\"", true, "MD5", ""},
        {"realm=r, nonce=n, algorithm=\"SHA-256, md5-sess\"", true, "md5-sess", ""},
        {"realm=r, nonce=n, qop=\"auth-int, auth\"", true, "", "auth"},
        {"realm=r, nonce=n, qop=auth-int", false, "", ""},
        {"realm=r, nonce=n, algorithm=SHA-256", false, "", ""},
        {"nonce=n", false, "", ""},
        {"realm=r", false, "", ""},
    };
    for (const auto& [params, ok, algorithm, qop] : cases) {
        TAuthDigestResponseInfo info;
        // Indexing [0] relies on each value parsing into one Digest challenge.
        DigestChallengeRead(ParseChallenges("Digest " + params)[0], info);
        EXPECT_EQ(DigestChallengeCheck(info), ok) << params;
        if (ok) {
            EXPECT_EQ(info.Algorithm, algorithm) << params;
            EXPECT_EQ(info.Qop, qop) << params;
        }
    }
}

}  // namespace

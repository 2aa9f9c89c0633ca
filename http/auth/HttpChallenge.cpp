/*
 * Parses a challenge header value into challenges. TReader walks the text, and ParseChallenges
 * reads a scheme token, then either a token68 or a list of name=value parameters. It starts the
 * next challenge at an element that is no parameter. Parsing stops at the first malformed part and
 * keeps the challenges read before it.
 */
#include "http/auth/HttpChallenge.h"

#include "platform/StringList.h"

namespace {

// Enough for any real challenge; a value with more is not read further.
constexpr std::size_t kMaxChallenges = 16;
// A challenge that already has kMaxParams parameters and still has another is treated as
// malformed, which ends the parse; challenges past kMaxChallenges are not read.
constexpr std::size_t kMaxParams = 32;

// Tests for HTTP token characters: letters, digits and these marks; anything else ends a token.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "=" is left out: Token68 reads it separately, as trailing padding only.
bool IsToken68Char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~+/").find(c) != std::string_view::npos;
}

bool IsControlChar(char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
}

class TReader {
public:
    explicit TReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    // At the end, the '\0' returned matches none of the characters the callers look for.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    std::size_t Position() const { return pos_; }
    void Rewind(std::size_t position) { pos_ = position; }

    void SkipBlanks() {
        while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    void SkipBlanksAndCommas() {
        while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == ','))
            ++pos_;
    }
    std::string_view Token() {
        const std::size_t start = pos_;
        while (!AtEnd() && IsTokenChar(text_[pos_]))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // A token68 that makes up the whole rest of a list element, or nothing
    // (the position is then unchanged).
    bool Token68(std::string& out) {
        const std::size_t start = pos_;
        while (!AtEnd() && IsToken68Char(text_[pos_]))
            ++pos_;
        const std::size_t end68 = pos_;
        while (!AtEnd() && text_[pos_] == '=')
            ++pos_;
        const std::size_t endPadding = pos_;
        SkipBlanks();
        // "abc==" followed by the end or a comma is a token68, padding included and trailing
        // blanks not. "realm=x" is not, since "x" follows the "=", so the reader is put back for
        // the parameters.
        if (end68 > start && (AtEnd() || Peek() == ',')) {
            out = text_.substr(start, endPadding - start);
            return true;
        }
        pos_ = start;
        return false;
    }
    // A quoted string after its opening quote; false when it never closes
    // or holds a control character (a tab aside), escaped or not: values
    // are echoed in the answer's header line, which must stay one line.
    bool QuotedRest(std::string& out) {
        while (!AtEnd()) {
            char c = text_[pos_++];
            if (c == '"')
                return true;
            // The backslash is dropped and the next character kept, so an escaped quote becomes
            // part of the value.
            if (c == '\\') {
                if (AtEnd())
                    return false;
                c = text_[pos_++];
            }
            if (IsControlChar(c))
                return false;
            out += c;
        }
        return false;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// name = token / quoted-string; false when the parameter is malformed.
bool ReadParam(TReader& r, std::pair<std::string, std::string>& param) {
    const std::string_view name = r.Token();
    r.SkipBlanks();
    if (name.empty() || r.Peek() != '=')
        return false;
    r.Rewind(r.Position() + 1);
    r.SkipBlanks();
    // Names are stored lower-case; a token value may be empty, as in "realm=,".
    param.first = platform::LowerCaseAscii(std::string(name));
    param.second.clear();
    if (r.Peek() == '"') {
        r.Rewind(r.Position() + 1);
        if (!r.QuotedRest(param.second))
            return false;
    } else {
        param.second = r.Token();
    }
    r.SkipBlanks();
    // Anything but a comma or the end after the value, such as a second token, makes the parameter
    // malformed.
    return r.AtEnd() || r.Peek() == ',';
}

// Whether the list element at the reader's position is a parameter (a
// token, then "=") rather than the scheme of the next challenge.
bool NextIsParam(TReader& r) {
    const std::size_t start = r.Position();
    // Only looks ahead: the position is restored either way.
    const bool param = !r.Token().empty() && (r.SkipBlanks(), r.Peek() == '=');
    r.Rewind(start);
    return param;
}

}  // namespace

bool THttpChallenge::IsScheme(std::string_view Name) const {
    return platform::SameText(Scheme, Name);
}

const std::string* THttpChallenge::Param(std::string_view Name) const {
    // Names are compared exactly, so callers ask for them in lower case, as ReadParam stored them.
    for (const auto& [name, value] : Params)
        if (name == Name)
            return &value;
    return nullptr;
}

std::vector<THttpChallenge> ParseChallenges(std::string_view Value) {
    std::vector<THttpChallenge> challenges;
    TReader r(Value);
    while (challenges.size() < kMaxChallenges) {
        r.SkipBlanksAndCommas();
        if (r.AtEnd())
            break;
        THttpChallenge challenge;
        challenge.Scheme = r.Token();
        // The scheme must be followed by a blank, a comma or the end: "Basic=" stops the parse.
        if (challenge.Scheme.empty() || (!r.AtEnd() && r.Peek() != ' ' && r.Peek() != '\t' && r.Peek() != ','))
            break;
        r.SkipBlanks();
        // A scheme alone, or followed by a comma, is a challenge without parameters.
        if (r.AtEnd() || r.Peek() == ',' || r.Token68(challenge.Token68)) {
            challenges.push_back(std::move(challenge));
            continue;
        }
        bool readable = true;
        for (;;) {
            std::pair<std::string, std::string> param;
            // A malformed parameter drops the whole challenge and ends the parse, keeping only the
            // challenges before it.
            if (challenge.Params.size() == kMaxParams || !ReadParam(r, param)) {
                readable = false;
                break;
            }
            challenge.Params.push_back(std::move(param));
            r.SkipBlanksAndCommas();
            // An element that is not a name followed by "=" ends this challenge and is read as the
            // next scheme: `Digest realm="a", Basic realm="b"` gives two challenges.
            if (r.AtEnd() || !NextIsParam(r))
                break;
        }
        if (!readable)
            break;
        challenges.push_back(std::move(challenge));
    }
    return challenges;
}

std::vector<std::string> ChallengeSchemes(const std::vector<std::string>& Values) {
    std::vector<std::string> schemes;
    for (const auto& value : Values) {
        for (const auto& challenge : ParseChallenges(value)) {
            bool known = false;
            // Schemes are compared without regard to case; the first spelling met is kept, in
            // order of first appearance.
            for (const auto& s : schemes)
                known = known || platform::SameText(s, challenge.Scheme);
            if (!known)
                schemes.push_back(challenge.Scheme);
        }
    }
    return schemes;
}

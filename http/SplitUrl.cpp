#include "http/SplitUrl.h"

#include <cstdint>
#include <string_view>

namespace {

// Positions below count from 1, with 0 for "not found", and Copy clamps
// like a substring that never fails: a start past the end or a count below
// 1 gives "", a count past the end stops at the end.
std::string Copy(const std::string& s, std::size_t start, std::ptrdiff_t count = PTRDIFF_MAX) {
    if (start < 1)
        start = 1;
    if (count < 1 || start > s.size())
        return {};
    return s.substr(start - 1, static_cast<std::size_t>(count));
}

std::size_t Pos(std::string_view needle, const std::string& s) {
    const std::size_t at = s.find(needle);
    return at == std::string::npos ? 0 : at + 1;
}

std::size_t LastPos(char c, const std::string& s) {
    const std::size_t at = s.rfind(c);
    return at == std::string::npos ? 0 : at + 1;
}

// Lower-cases A to Z only; every other byte is kept.
std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A protocol name is made of "+", "-", ".", digits and (lower-cased)
// letters; anything else before a "://" means it belongs to a later part,
// as in "host/?next=http://...". Bytes of non-ASCII characters are never
// allowed.
bool IsProtocolName(const std::string& text) {
    for (char c : AsciiLower(text)) {
        const bool ok = c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        if (!ok)
            return false;
    }
    return true;
}

// The folder of current (with its closing "/"), or "/" when it has none.
// k receives the position of that closing "/".
std::string FolderOf(const std::string& current, std::size_t& k) {
    k = LastPos('/', current);
    return k == 0 ? std::string("/") : Copy(current, 1, static_cast<std::ptrdiff_t>(k));
}

// "../a/b" against "/x/y/z.html": each leading "../" climbs one folder.
std::string ResolveParent(const std::string& url, const std::string& current) {
    std::size_t k = 0;
    std::string base = FolderOf(current, k);
    std::string rest = Copy(url, 4);
    for (;;) {
        base = Copy(base, 1, static_cast<std::ptrdiff_t>(k) - 1);  // drop the closing "/"
        base = FolderOf(base, k);
        if (!rest.starts_with("../"))
            break;
        rest = Copy(rest, 4);
    }
    return base + rest;
}

}  // namespace

void SplitUrl(const std::string& url, std::string& path, std::string& protocol, std::string& user,
              std::string& password, std::string& host, std::string& port) {
    const std::string current = path;
    path.clear();
    protocol.clear();
    user.clear();
    password.clear();
    host.clear();
    port.clear();
    if (url.empty())
        return;

    if (url.starts_with("./")) {
        std::size_t k = 0;
        path = FolderOf(current, k) + Copy(url, 3);
        return;
    }
    if (url.starts_with("../")) {
        path = ResolveParent(url, current);
        return;
    }

    // p ends up at the last character before the authority.
    std::size_t p = Pos("://", url);
    if (p != 0 && !IsProtocolName(Copy(url, 1, static_cast<std::ptrdiff_t>(p) - 1))) {
        p = 0;
        protocol = "http";
    }
    if (p != 0) {
        protocol = AsciiLower(Copy(url, 1, static_cast<std::ptrdiff_t>(p) - 1));
        p += 2;
    } else if (url[0] == '/') {
        protocol = "http";
        if (url.size() == 1 || url[1] != '/') {
            path = url;
            return;
        }
        p = 2;
    } else if (AsciiLower(Copy(url, 1, 5)) == "http:") {
        protocol = "http";
        p = 6;
        if (url.size() > 6 && url[6] != '/') {
            path = Copy(url, 6);
            return;
        }
    } else if (AsciiLower(Copy(url, 1, 7)) == "mailto:") {
        protocol = "mailto";
        p = Pos(":", url);
    }

    std::string s = Copy(url, p + 1);

    // The path starts at the first "/" or at an earlier "?".
    std::size_t i = Pos("/", s);
    const std::size_t j = Pos("?", s);
    if (j > 0 && (i == 0 || j < i))
        i = j;
    if (i == 0)
        i = s.size() + 1;
    path = Copy(s, i);
    s = Copy(s, 1, static_cast<std::ptrdiff_t>(i) - 1);

    // The authority: [user[:password]@]host[:port], split at the last ":"
    // and the last "@".
    const std::size_t c = LastPos(':', s);
    const std::size_t a = LastPos('@', s);
    if (c == 0 && a == 0) {
        host = s;
        return;
    }
    if (c > a) {
        port = Copy(s, c + 1);
        host = Copy(s, a + 1, static_cast<std::ptrdiff_t>(c - a) - 1);
        if (a == 0)
            return;
    } else {
        host = Copy(s, a + 1);
    }
    s = Copy(s, 1, static_cast<std::ptrdiff_t>(a) - 1);

    const std::size_t colon = Pos(":", s);
    if (colon == 0) {
        user = s;
    } else {
        user = Copy(s, 1, static_cast<std::ptrdiff_t>(colon) - 1);
        password = Copy(s, colon + 1);
    }
}

#include "http/SplitUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
    std::string url;
    std::string currentPath;
    std::string protocol, user, password, host, port, path;
};

std::ostream& operator<<(std::ostream& os, const UrlCase& c) {
    return os << '"' << c.url << "\" (current path \"" << c.currentPath << "\")";
}

const UrlCase kCases[] = {
    // url                                   current        protocol  user  password  host       port    path
    {"http://u:secret@h:8080/a/b.html?x=1", "", "http", "u", "secret", "h", "8080", "/a/b.html?x=1"},
    {"HTTP://Host/x", "", "http", "", "", "Host", "", "/x"},
    {"h.test", "", "", "", "", "h.test", "", ""},
    {"h.test?q=1", "", "", "", "", "h.test", "", "?q=1"},
    {"/dir/file", "", "http", "", "", "", "", "/dir/file"},
    {"/", "", "http", "", "", "", "", "/"},
    {"//h/x", "", "http", "", "", "h", "", "/x"},
    {"http:/x", "", "http", "", "", "", "", "/x"},
    {"mailto:u@h", "", "mailto", "u", "", "h", "", ""},
    {"h:81/?a=b://c", "", "http", "", "", "h", "81", "/?a=b://c"},
    {"./d.html", "/a/b/c.html", "", "", "", "", "", "/a/b/d.html"},
    {"../d.html", "/a/b/c.html", "", "", "", "", "", "/a/d.html"},
    {"../../../d.html", "/a/b/c.html", "", "", "", "", "", "/d.html"},
    {"../../../../../d.html", "/a/b/c.html", "", "", "", "", "", "/d.html"},
    {"./d.html", "", "", "", "", "", "", "/d.html"},
    {"../d.html", "nofolder", "", "", "", "", "", "/d.html"},
    {"u:abc", "", "", "", "", "u", "abc", ""},
    {"[::1]:8080/x", "", "", "", "", "[::1]", "8080", "/x"},
    {"[::1]/x", "", "", "", "", "[:", "1]", "/x"},
    // Beyond the basic forms.
    {"", "/kept/only/on/entry", "", "", "", "", "", ""},
    {"http://", "", "http", "", "", "", "", ""},
    {"://h/x", "", "", "", "", "h", "", "/x"},
    {"Svn+SSH.2-x://h", "", "svn+ssh.2-x", "", "", "h", "", ""},
    {"ftp://User@Host", "", "ftp", "User", "", "Host", "", ""},
    {"http://u@h:8080", "", "http", "u", "", "h", "8080", ""},
    {"http://u:p:x@h", "", "http", "u", "p:x", "h", "", ""},
    {"http://a@b@h", "", "http", "a@b", "", "h", "", ""},
    {"http://h:/x", "", "http", "", "", "h", "", "/x"},
    {"http://h/p?q=1#frag", "", "http", "", "", "h", "", "/p?q=1#frag"},
    {"http://h/a%20b", "", "http", "", "", "h", "", "/a%20b"},
    {"/a?next=http://b", "", "http", "", "", "", "", "/a?next=http://b"},
};

class SplitUrlTable : public testing::TestWithParam<UrlCase> {};

TEST_P(SplitUrlTable, SplitsIntoParts) {
    const UrlCase& c = GetParam();
    std::string path = c.currentPath;
    // Outputs hold stale text on entry: each must be cleared.
    std::string protocol = "old", user = "old", password = "old", host = "old", port = "old";
    SplitUrl(c.url, path, protocol, user, password, host, port);
    EXPECT_EQ(protocol, c.protocol);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Urls, SplitUrlTable, testing::ValuesIn(kCases));

}  // namespace

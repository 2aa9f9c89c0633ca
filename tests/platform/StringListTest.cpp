/*
 * Table tests for looking up names and values in lines of the form name=value.
 */
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(StringList, NameOfLine) {
    const struct {
        std::string line, name;
    } cases[] = {
        {"app=tool.exe", "app"},
        {"a=b=c", "a"},
        {"=value", ""},
        {"no separator", ""},
        {" spaced = x", " spaced "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::NameOfLine(c.line), c.name) << c.line;
}

TEST(StringList, ValueOfName) {
    // "a" matches "a=x" ahead of "A=z", because the first matching line wins. ASCII letters match
    // whatever their case, but the non-ASCII bytes of "\xC3\x89t\xC3\xA9" must match exactly. A
    // name with no '=' and a name that is absent both give "".
    const std::vector<std::string> lines{"a=x", "B=y", "A=z", "noequals", "url=http://h/p?q=1", "\xC3\x89t\xC3\xA9=e"};
    const struct {
        std::string name, value;
    } cases[] = {
        {"a", "x"},  // the first line of the name wins
        {"b", "y"},  // letter case aside
        {"url", "http://h/p?q=1"},
        {"noequals", ""},
        {"missing", ""},
        {"\xC3\x89t\xC3\xA9", "e"},
        {"\xC3\xA9t\xC3\xA9", ""},  // non-ASCII letters compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ValueOfName(lines, c.name), c.value) << c.name;
    // An empty list gives an empty value rather than failing.
    EXPECT_EQ(platform::ValueOfName({}, "a"), "");
}

}  // namespace

/*
 * Table-driven checks of the error-text functions. Each case names a function, a code and the
 * exact text expected, and a single parameterised test runs them all. Socket codes sit around
 * 10000, SOCKS codes start at 20000, and HTTP tunnel codes are 21000 plus an HTTP status, reusing
 * HttpStatusText's names. ProxyErrorDesc and AnyErrorDesc prefix the layer's name. SystemErrorText
 * gets its own test because its wording comes from the system.
 */
#include "sockets/SocketErrorTexts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct TextCase {
    // Used only to label a failure.
    const char* function;
    std::function<std::string(int)> describe;
    int code;
    std::string expected;
};

class ErrorTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTable, GivesTheSystemsText) {
    const TextCase& c = GetParam();
    // Streaming the function name and code tells which table entry failed.
    EXPECT_EQ(c.describe(c.code), c.expected) << c.function << "(" << c.code << ")";
}

// Codes inside a range but unassigned (10072, 20018, 21003) fall back to the "Not a ..." text.
// SocketErrorText appends " (#code)" to the description. Inside AnyErrorDesc, a 20018 that SOCKS
// does not know ends up under the Winsock prefix.
const TextCase kCases[] = {
    {"SocketErrorDesc", SocketErrorDesc, 0, "No Error"},
    {"SocketErrorDesc", SocketErrorDesc, 10004, "Interrupted system call"},
    {"SocketErrorDesc", SocketErrorDesc, 10035, "Operation would block"},
    {"SocketErrorDesc", SocketErrorDesc, 10058, "Can't send after socket shutdown"},
    {"SocketErrorDesc", SocketErrorDesc, 10093, "WinSock not initialized"},
    {"SocketErrorDesc", SocketErrorDesc, 11004, "No Data"},
    {"SocketErrorDesc", SocketErrorDesc, 10072, "Not a WinSock error"},
    {"SocketErrorDesc", SocketErrorDesc, 12345, "Not a WinSock error"},
    {"SocketErrorDesc", SocketErrorDesc, -1, "Not a WinSock error"},
    {"SocketErrorText", SocketErrorText, 10061, "Connection refused (#10061)"},
    {"SocketErrorText", SocketErrorText, 1, "Not a WinSock error (#1)"},

    {"SocksErrorDesc", SocksErrorDesc, 20000, "No Error"},
    {"SocksErrorDesc", SocksErrorDesc, 20008, "Connection Refused"},
    {"SocksErrorDesc", SocksErrorDesc, 20017, "Host Resolution Failed"},
    {"SocksErrorDesc", SocksErrorDesc, 20018, "Not a SOCKS error"},
    {"SocksErrorDesc", SocksErrorDesc, 19999, "Not a SOCKS error"},

    {"HttpStatusText", HttpStatusText, 100, "Continue"},
    {"HttpStatusText", HttpStatusText, 200, "OK"},
    {"HttpStatusText", HttpStatusText, 418, "I'm a teapot"},
    {"HttpStatusText", HttpStatusText, 510, "Not Extended"},
    {"HttpStatusText", HttpStatusText, 299, "HTTP status code 299"},
    {"HttpStatusText", HttpStatusText, 599, "HTTP status code 599"},
    {"HttpStatusText", HttpStatusText, 99, "Not a HTTP status code"},
    {"HttpStatusText", HttpStatusText, 600, "Not a HTTP status code"},

    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21000, "Protocol Error"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21001, "General Failure"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21002, "Proxy server must support HTTP/1.1"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21200, "No Error"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21407, "Proxy Authentication Required"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21100, "Continue"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21599, "HTTP status code 599"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21003, "Not a HTTP tunnel error"},
    {"HttpTunnelErrorDesc", HttpTunnelErrorDesc, 21600, "Not a HTTP tunnel error"},

    {"ProxyErrorDesc", ProxyErrorDesc, 20004, "SOCKS - General Failure"},
    {"ProxyErrorDesc", ProxyErrorDesc, 21404, "HTTP Proxy - Not Found"},
    {"ProxyErrorDesc", ProxyErrorDesc, 10061, "Not a proxy error"},

    {"AnyErrorDesc", AnyErrorDesc, 20008, "SOCKS - Connection Refused"},
    {"AnyErrorDesc", AnyErrorDesc, 21404, "HTTP Proxy - Not Found"},
    {"AnyErrorDesc", AnyErrorDesc, 21001, "HTTP Proxy - General Failure"},
    {"AnyErrorDesc", AnyErrorDesc, 10060, "Winsock - Connection timed out"},
    {"AnyErrorDesc", AnyErrorDesc, 20018, "Winsock - Not a WinSock error"},
};

// ValuesIn instantiates one test for each kCases entry.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorTextTable, testing::ValuesIn(kCases));

TEST(SystemErrorText, EndsWithTheNumber) {
    const std::string text = SystemErrorText(2);
    // The text must end in " (#2)" without starting with it, meaning the system's description
    // before the number is not empty.
    EXPECT_FALSE(text.starts_with(" (#"));
    EXPECT_TRUE(text.ends_with(" (#2)")) << text;
}

}  // namespace

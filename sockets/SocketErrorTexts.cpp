/*
 * Turns the numeric error codes of the socket, SOCKS, HTTP tunnel and TLS layers into readable
 * texts. Fixed codes are found by a linear scan of small constant tables. HTTP tunnel codes are
 * mapped back to their HTTP status, and TLS codes are handed to SslErrorDesc. AnyErrorDesc picks
 * the family by range, testing the proxy ranges first, then TLS, and treats every other code as a
 * socket error; no function throws for an unknown code, each falls back to a fixed text.
 */
#include "sockets/SocketErrorTexts.h"

#include <system_error>

#include "sockets/SslErrors.h"

namespace {

// One row of a lookup table; text points to a string literal, so a returned pointer stays valid
// for the whole run.
struct CodeText {
    int code;
    const char* text;
};

constexpr CodeText kSocketErrors[] = {
    {0, "No Error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Connection aborted"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network sub-system is unusable"},
    {10092, "WinSock DLL cannot support this application"},
    {10093, "WinSock not initialized"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error"},
    {11004, "No Data"},
};

constexpr CodeText kSocksErrors[] = {
    {20000, "No Error"},
    {20001, "Protocol Error"},
    {20002, "Version Error"},
    {20003, "Authentication Method Error"},
    {20004, "General Failure"},
    {20005, "Connection Not Allowed"},
    {20006, "Network Unreachable"},
    {20007, "Host Unreachable"},
    {20008, "Connection Refused"},
    {20009, "TTL Expired"},
    {20010, "Unknown Command"},
    {20011, "Unknown Address Type"},
    {20012, "Unassigned Error"},
    {20013, "Internal Error"},
    {20014, "Data Receive Error"},
    {20015, "Authentication Failed"},
    {20016, "Rejected Or Failed"},
    {20017, "Host Resolution Failed"},
};

constexpr CodeText kHttpStatuses[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status (WebDAV)"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {422, "Unprocessable Entity (WebDAV)"},
    {423, "Locked (WebDAV)"},
    {424, "Failed Dependency (WebDAV)"},
    {425, "Unordered Collection"},
    {426, "Upgrade Required"},
    {444, "No Response"},
    {449, "Retry With"},
    {450, "Blocked by Windows Parental Controls"},
    {499, "Client Closed Request"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage (WebDAV)"},
    {509, "Bandwidth Limit Exceeded"},
    {510, "Not Extended"},
};

// Linear search where the first matching row wins; nullptr means the code is absent, and each
// caller turns that into its own fallback text.
template <std::size_t N>
const char* Find(const CodeText (&table)[N], int code) {
    for (const CodeText& entry : table) {
        if (entry.code == code)
            return entry.text;
    }
    return nullptr;
}

// Exactly the span of kSocksErrors, so every code accepted here has a row there.
bool IsSocksError(int code) {
    return code >= 20000 && code <= 20017;
}

// Also accepts gaps such as 21050, which HttpTunnelErrorDesc answers with its not-a-tunnel-error
// text.
bool IsHttpTunnelError(int code) {
    return code >= 21000 && code <= 21599;
}

// Appends the code in decimal, e.g. 10061 gives "Connection refused (#10061)".
std::string WithNumber(const std::string& text, int code) {
    return text + " (#" + std::to_string(code) + ")";
}

}  // namespace

std::string SocketErrorDesc(int Code) {
    const char* text = Find(kSocketErrors, Code);
    return text ? text : "Not a WinSock error";
}

std::string SocketErrorText(int Code) {
    return WithNumber(SocketErrorDesc(Code), Code);
}

std::string SystemErrorText(int Code) {
    // The text comes from the standard library's system category, the platform's own message for
    // an OS error number, not from kSocketErrors.
    return WithNumber(std::system_category().message(Code), Code);
}

std::string SocksErrorDesc(int Code) {
    const char* text = Find(kSocksErrors, Code);
    return text ? text : "Not a SOCKS error";
}

// Known statuses give their reason phrase; any other number from 100 to 599 gets a generic text,
// e.g. 299 gives "HTTP status code 299", while 600 gives the not-a-status text.
std::string HttpStatusText(int Code) {
    if (const char* text = Find(kHttpStatuses, Code))
        return text;
    if (Code >= 100 && Code <= 599)
        return "HTTP status code " + std::to_string(Code);
    return "Not a HTTP status code";
}

// The fixed codes are matched before the range test, so 21200 reads "No Error" rather than "OK";
// in 21100..21599 the 21000 offset is removed, e.g. 21407 gives "Proxy Authentication Required".
std::string HttpTunnelErrorDesc(int Code) {
    switch (Code) {
    case 21000:
        return "Protocol Error";
    case 21001:
        return "General Failure";
    case 21002:
        return "Proxy server must support HTTP/1.1";
    case 21200:
        return "No Error";
    }
    if (Code >= 21100 && Code <= 21599)
        return HttpStatusText(Code - 21000);
    return "Not a HTTP tunnel error";
}

// E.g. 20008 gives "SOCKS - Connection Refused" and 21403 gives "HTTP Proxy - Forbidden".
std::string ProxyErrorDesc(int Code) {
    if (IsHttpTunnelError(Code))
        return "HTTP Proxy - " + HttpTunnelErrorDesc(Code);
    if (IsSocksError(Code))
        return "SOCKS - " + SocksErrorDesc(Code);
    return "Not a proxy error";
}

// Everything outside the proxy and TLS ranges, including 0 and unknown codes, is labelled a socket
// error: 0 gives "Winsock - No Error" and 30000 gives "Winsock - Not a WinSock error".
std::string AnyErrorDesc(int Code) {
    if (IsSocksError(Code) || IsHttpTunnelError(Code))
        return ProxyErrorDesc(Code);
    if (IsSslError(Code))
        return "TLS - " + SslErrorDesc(Code);
    return "Winsock - " + SocketErrorDesc(Code);
}

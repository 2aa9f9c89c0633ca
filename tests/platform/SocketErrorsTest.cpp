/*
 * Checks the two translations in SocketErrors from Linux codes to numeric socket error codes:
 * ErrnoToSocketError for errno values and AddrInfoErrorToSocketError for getaddrinfo results. Each
 * table row pairs a name used in failure messages with the Linux value and the expected result.
 * Zero maps to zero in both.
 */
#include "platform/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace {

struct MapCase {
    const char* name;
    int linuxValue;
    int expected;
};

// Several errno values share one result, such as EACCES and EPERM or ECONNRESET and EPIPE. An
// unlisted code like EIO falls back to the same result as EINVAL.
const MapCase kErrnoCases[] = {
    {"0", 0, 0},
    {"EINTR", EINTR, 10004},
    {"EBADF", EBADF, 10009},
    {"EACCES", EACCES, 10013},
    {"EPERM", EPERM, 10013},
    {"EINVAL", EINVAL, 10022},
    {"EMFILE", EMFILE, 10024},
    {"EAGAIN", EAGAIN, 10035},
    {"EWOULDBLOCK", EWOULDBLOCK, 10035},
    {"EINPROGRESS", EINPROGRESS, 10036},
    {"EALREADY", EALREADY, 10037},
    {"ENOTSOCK", ENOTSOCK, 10038},
    {"EMSGSIZE", EMSGSIZE, 10040},
    {"EOPNOTSUPP", EOPNOTSUPP, 10045},
    {"EAFNOSUPPORT", EAFNOSUPPORT, 10047},
    {"EADDRINUSE", EADDRINUSE, 10048},
    {"EADDRNOTAVAIL", EADDRNOTAVAIL, 10049},
    {"ENETDOWN", ENETDOWN, 10050},
    {"ENETUNREACH", ENETUNREACH, 10051},
    {"ECONNABORTED", ECONNABORTED, 10053},
    {"ECONNRESET", ECONNRESET, 10054},
    {"EPIPE", EPIPE, 10054},
    {"ENOBUFS", ENOBUFS, 10055},
    {"EISCONN", EISCONN, 10056},
    {"ENOTCONN", ENOTCONN, 10057},
    {"ESHUTDOWN", ESHUTDOWN, 10058},
    {"ETIMEDOUT", ETIMEDOUT, 10060},
    {"ECONNREFUSED", ECONNREFUSED, 10061},
    {"EHOSTDOWN", EHOSTDOWN, 10064},
    {"EHOSTUNREACH", EHOSTUNREACH, 10065},
    {"unknown (EIO)", EIO, 10022},
};

// An unrecognised getaddrinfo code, here -12345, falls back to the same result as EAI_FAIL.
const MapCase kAddrInfoCases[] = {
    {"0", 0, 0},
    {"EAI_NONAME", EAI_NONAME, 11001},
    {"EAI_AGAIN", EAI_AGAIN, 11002},
    {"EAI_FAIL", EAI_FAIL, 11003},
    {"EAI_NODATA", EAI_NODATA, 11004},
    {"EAI_ADDRFAMILY", EAI_ADDRFAMILY, 11004},
    {"EAI_FAMILY", EAI_FAMILY, 10047},
    {"EAI_SOCKTYPE", EAI_SOCKTYPE, 10044},
    {"EAI_SERVICE", EAI_SERVICE, 10022},
    {"EAI_MEMORY", EAI_MEMORY, 10055},
    {"unknown", -12345, 11003},
};

TEST(SocketErrors, ErrnoTable) {
    for (const MapCase& c : kErrnoCases)
        EXPECT_EQ(platform::ErrnoToSocketError(c.linuxValue), c.expected) << c.name;
}

TEST(SocketErrors, AddrInfoTable) {
    for (const MapCase& c : kAddrInfoCases)
        EXPECT_EQ(platform::AddrInfoErrorToSocketError(c.linuxValue), c.expected) << c.name;
}

TEST(SocketErrors, AddrInfoSystemErrorUsesErrno) {
    // For EAI_SYSTEM the second argument, an errno value, decides. ECONNREFUSED gives its errno
    // mapping, while 0 falls back to the EAI_FAIL result.
    EXPECT_EQ(platform::AddrInfoErrorToSocketError(EAI_SYSTEM, ECONNREFUSED), 10061);
    EXPECT_EQ(platform::AddrInfoErrorToSocketError(EAI_SYSTEM, 0), 11003);
}

}  // namespace

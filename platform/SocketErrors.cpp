#include "platform/SocketErrors.h"

#include <cerrno>
#include <netdb.h>

namespace platform {

namespace {

struct ErrorPair {
    int linuxValue;
    int socketError;
};

// Linux has no counterpart of WSAEPROCLIM, WSASYSNOTREADY,
// WSAVERNOTSUPPORTED or WSANOTINITIALISED: no errno leads to them.
// EAGAIN equals EWOULDBLOCK and ENOTSUP equals EOPNOTSUPP on Linux, so
// each appears once.
constexpr ErrorPair kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},  // writing to a connection the peer has closed
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

// EAI_SYSTEM is handled apart: its cause is in errno.
constexpr ErrorPair kAddrInfoTable[] = {
    {EAI_NONAME, WSAHOST_NOT_FOUND},
    {EAI_AGAIN, WSATRY_AGAIN},
    {EAI_FAIL, WSANO_RECOVERY},
    {EAI_NODATA, WSANO_DATA},
    {EAI_ADDRFAMILY, WSANO_DATA},  // the host has no address of the family asked for
    {EAI_FAMILY, WSAEAFNOSUPPORT},
    {EAI_SOCKTYPE, WSAESOCKTNOSUPPORT},
    {EAI_SERVICE, WSAEINVAL},  // a port or service text the resolver cannot use
    {EAI_BADFLAGS, WSAEINVAL},
    {EAI_OVERFLOW, WSAEINVAL},
    {EAI_MEMORY, WSAENOBUFS},
    {EAI_CANCELED, WSAEINTR},
};

template <std::size_t N>
int Lookup(const ErrorPair (&table)[N], int value, int fallback) {
    for (const ErrorPair& pair : table) {
        if (pair.linuxValue == value)
            return pair.socketError;
    }
    return fallback;
}

}  // namespace

int ErrnoToSocketError(int errnoValue) {
    if (errnoValue == 0)
        return 0;
    return Lookup(kErrnoTable, errnoValue, WSAEINVAL);
}

int AddrInfoErrorToSocketError(int eaiValue, int systemErrno) {
    if (eaiValue == 0)
        return 0;
    if (eaiValue == EAI_SYSTEM)
        return systemErrno != 0 ? ErrnoToSocketError(systemErrno) : WSANO_RECOVERY;
    return Lookup(kAddrInfoTable, eaiValue, WSANO_RECOVERY);
}

}  // namespace platform

// The socket error numbers every layer above the platform speaks, and the
// translation of the Linux error values into them.
//
// Socket events and exceptions carry these numbers (16-bit, 0 for success)
// and their texts come from sockets/SocketErrorTexts.h. They are not errno
// values shifted by a constant: each Linux error is looked up in one explicit
// table, and several may share a number (ECONNRESET and EPIPE both mean the
// peer is gone).
#pragma once

namespace platform {

// The numbers of the socket error vocabulary, named as the socket layer
// refers to them.
enum SocketError : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAENOTEMPTY = 10066,
    WSAEPROCLIM = 10067,
    WSAEUSERS = 10068,
    WSAEDQUOT = 10069,
    WSAESTALE = 10070,
    WSAEREMOTE = 10071,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// The socket error number for a Linux errno value; 0 for 0. A value the
// table does not know becomes WSAEINVAL, so a caller always gets a number
// that has a text.
int ErrnoToSocketError(int errnoValue);

// The socket error number for a getaddrinfo/getnameinfo result (EAI_*); 0
// for 0. EAI_SYSTEM carries its cause in errno, which the caller passes as
// systemErrno. Unknown results become WSANO_RECOVERY.
int AddrInfoErrorToSocketError(int eaiValue, int systemErrno = 0);

}  // namespace platform

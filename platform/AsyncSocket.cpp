/*
 * Implements a socket-style API over non-blocking POSIX sockets. Each fd is registered in a global
 * table under a handle counted from 1; the Socket* functions look the handle up, call the system,
 * and map errno to socket error numbers kept per thread. SocketAsyncSelect records a sink, a
 * message and an event mask, which UpdateWatch turns into epoll interest on the calling thread's
 * ThreadLoop. OnReady turns readiness into posted records whose LParam has the kind in its low
 * word and the error in its high word. Each kind is disarmed once it is posted and rearmed by the
 * matching accept, receive or send call, or by a new SocketAsyncSelect.
 */
#include "platform/AsyncSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/LingeringClose.h"
#include "platform/SocketErrors.h"

namespace platform {

namespace {

// Per thread, so SocketLastError reports only the calling thread's own last failure.
thread_local int lastError = 0;

// One open socket and what its owner asked to be told about it.
struct Entry {
    int fd = -1;
    int type = kSockStream;
    ThreadLoop* loop = nullptr;  // the loop watching fd; null when not watched
    SinkId sink = 0;
    std::uint32_t msg = 0;
    std::uint32_t mask = 0;
    std::uint32_t watched = 0;  // epoll events currently requested
    bool connecting = false;
    bool established = false;
    bool listening = false;
    // The arm flags: while one is true, the next readiness of its kind may be posted; posting
    // clears it, so at most one record of each kind waits until the owner acts on it.
    bool readArmed = true;
    bool writeArmed = true;
    bool acceptArmed = true;
    bool closeReported = false;
    // A connect failure found before FD_CONNECT was in the mask; SocketAsyncSelect posts it once
    // the mask includes FD_CONNECT.
    int deferredConnectError = 0;
    // Why the connection ended, once known: the kernel reports a reset only
    // once, and every later close notification must still tell it.
    int closeError = 0;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<TSocket, std::shared_ptr<Entry>> sockets;
    // Atomic, so a handle is taken without the lock; the new entry becomes visible to Find only
    // once it is emplaced.
    std::atomic<TSocket> next{1};
};

Table& Sockets() {
    static auto* table = new Table;  // sockets may close during exit
    return *table;
}

// Returns a shared_ptr copy, which keeps the entry alive after the lock is released even if
// another thread closes the socket meanwhile.
std::shared_ptr<Entry> Find(TSocket socket) {
    Table& t = Sockets();
    std::lock_guard lock(t.mutex);
    auto it = t.sockets.find(socket);
    if (it != t.sockets.end())
        return it->second;
    return nullptr;
}

TSocket Register(int fd, int type) {
    auto entry = std::make_shared<Entry>();
    entry->fd = fd;
    entry->type = type;
    entry->established = type != kSockStream;
    Table& t = Sockets();
    const TSocket handle = t.next++;
    std::lock_guard lock(t.mutex);
    t.sockets.emplace(handle, std::move(entry));
    return handle;
}

// Every failure path returns -1 after setting the thread's error; functions that return a handle
// discard the -1 and return kInvalidSocket instead.
int Fail(int error) {
    lastError = error;
    return -1;
}

int FailErrno() {
    // A broken pipe is what a reset looks like to a sender here.
    return Fail(errno == EPIPE ? WSAECONNRESET : ErrnoToSocketError(errno));
}

int NotASocket() {
    return Fail(WSAENOTSOCK);
}

// Port and address are copied unchanged, so SocketAddress holds both in network byte order.
sockaddr_in ToSockaddr(const SocketAddress& a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = a.port;
    sin.sin_addr.s_addr = a.address;
    return sin;
}

SocketAddress FromSockaddr(const sockaddr_in& sin) {
    return SocketAddress{sin.sin_addr.s_addr, sin.sin_port};
}

// Reading SO_ERROR clears it in the kernel, so a second call returns 0; this is why closeError
// keeps the first answer. EPIPE is mapped to a reset here as well.
int PendingError(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    return error == 0 ? 0 : (error == EPIPE ? WSAECONNRESET : ErrnoToSocketError(error));
}

// Network failures of connect() that are reported through FD_CONNECT, as if
// they had been found later, so that callers see a single order of events.
bool IsDeferredConnectError(int error) {
    switch (error) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case ECONNRESET:
    case EADDRNOTAVAIL:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
}

// Posts a notification when the owner asked for this kind.
void PostNotification(TSocket handle, const Entry& e, std::uint32_t kind, int error) {
    if (!(e.mask & kind) || e.sink == 0)
        return;
    // For FD_CLOSE with a reset the LParam is FD_CLOSE | (WSAECONNRESET << 16); a kind of 0 or a
    // sink of 0 posts nothing.
    const auto lParam = static_cast<std::intptr_t>(kind | (static_cast<std::uint32_t>(error) << 16));
    ThreadLoop::Post(e.sink, e.msg, handle, lParam);
}

// The epoll events that the socket's state and mask call for.
std::uint32_t WantedEvents(const Entry& e) {
    // A connecting socket waits only for writability, which signals the connect's outcome; a
    // listening one waits only for incoming connections; an unconnected stream waits for nothing.
    // EPOLLRDHUP reports the peer's shutdown of its sending side, which FD_CLOSE needs, and is
    // requested only for streams.
    std::uint32_t events = 0;
    if (e.connecting) {
        if (e.mask & FD_CONNECT)
            events |= EPOLLOUT;
        return events;
    }
    if (e.listening) {
        if ((e.mask & FD_ACCEPT) && e.acceptArmed)
            events |= EPOLLIN;
        return events;
    }
    if (!e.established)
        return 0;
    if ((e.mask & FD_READ) && e.readArmed)
        events |= EPOLLIN;
    if ((e.mask & FD_WRITE) && e.writeArmed)
        events |= EPOLLOUT;
    if ((e.mask & FD_CLOSE) && !e.closeReported && e.type == kSockStream)
        events |= EPOLLRDHUP;
    return events;
}

void Unwatch(Entry& e) {
    // The loop's registration is removed only from the loop's own thread; from any other thread it
    // is just forgotten here.
    if (e.loop && e.loop == &ThreadLoop::Current())
        e.loop->UnwatchFd(e.fd);
    e.loop = nullptr;
    e.watched = 0;
}

// Declared ahead because UpdateWatch's callback calls OnReady, which in turn calls UpdateWatch.
void OnReady(TSocket handle, std::uint32_t events);

// Brings the epoll registration in line with the socket's state.
void UpdateWatch(TSocket handle, Entry& e) {
    // An empty mask, or a non-listening socket that has already reported its end, stops the watch
    // entirely.
    if (e.mask == 0 || (e.closeReported && !e.listening)) {
        Unwatch(e);
        return;
    }
    const std::uint32_t wanted = WantedEvents(e);
    // No system call is made when the interest set has not changed.
    if (e.loop && wanted == e.watched)
        return;
    if (!e.loop) {
        // The first watch binds the socket to the calling thread's loop. The callback captures the
        // handle rather than the entry, so readiness arriving after a close finds nothing in
        // OnReady and is ignored.
        e.loop = &ThreadLoop::Current();
        e.loop->WatchFd(e.fd, wanted, [handle](std::uint32_t ev) { OnReady(handle, ev); });
    } else {
        e.loop->ModifyFd(e.fd, wanted);
    }
    e.watched = wanted;
}

void ReportConnectOutcome(TSocket handle, Entry& e, int error) {
    e.connecting = false;
    PostNotification(handle, e, FD_CONNECT, error);
    // On failure closeReported is set, so the UpdateWatch that follows drops the socket from
    // epoll.
    if (error != 0) {
        // A failed connection has nothing more to report.
        e.closeReported = true;
        return;
    }
    e.established = true;
    // Armed so that the first writability after connecting posts FD_WRITE.
    e.writeArmed = true;
}

// Turns epoll readiness into notification records; runs on the owner thread.
void OnReady(TSocket handle, std::uint32_t events) {
    // Looked up again by handle because the socket may have been closed after the loop queued this
    // readiness.
    std::shared_ptr<Entry> entry = Find(handle);
    if (!entry)
        return;
    Entry& e = *entry;
    // EPOLLERR or EPOLLHUP also ends a connect attempt; the reason is read from SO_ERROR.
    if (e.connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int error = PendingError(e.fd);
        // A reset means the connection was made, then lost before we looked:
        // it is reported as connected, then closed with the reset.
        if (error == WSAECONNRESET) {
            e.closeError = error;
            error = 0;
        }
        // When these events also carry a hang-up, the socket is established by now and FD_CLOSE
        // follows in this same pass. PendingError then reads 0, so the reset kept in closeError is
        // what that record carries.
        ReportConnectOutcome(handle, e, error);
    }
    // A socket still connecting is neither listening nor established.
    if (e.listening) {
        if ((events & EPOLLIN) && e.acceptArmed) {
            // One FD_ACCEPT stays outstanding until SocketAccept rearms it, however many
            // connections are queued.
            e.acceptArmed = false;
            PostNotification(handle, e, FD_ACCEPT, 0);
        }
    } else if (e.established && !e.closeReported) {
        if ((events & EPOLLIN) && e.readArmed && (e.mask & FD_READ)) {
            e.readArmed = false;
            PostNotification(handle, e, FD_READ, 0);
        }
        if ((events & EPOLLOUT) && e.writeArmed && (e.mask & FD_WRITE)) {
            e.writeArmed = false;
            PostNotification(handle, e, FD_WRITE, 0);
        }
        if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !e.closeReported) {
            e.closeReported = true;
            // SO_ERROR replaces closeError only when it holds an error; an orderly shutdown keeps
            // a reset noted earlier by send or recv, or 0.
            if (const int error = PendingError(e.fd); error != 0)
                e.closeError = error;
            PostNotification(handle, e, FD_CLOSE, e.closeError);
        }
    }
    // Hang-ups and errors stay reported by epoll whatever we ask for: a
    // socket with nothing left to report leaves the set, or the loop would spin.
    if ((events & (EPOLLHUP | EPOLLERR)) && !e.connecting && !e.listening)
        e.closeReported = true;
    // Recomputing interest after the arm flags were cleared stops epoll from waking for kinds
    // already posted.
    UpdateWatch(handle, e);
}

}  // namespace

int SocketLastError() {
    return lastError;
}

void SetSocketLastError(int error) {
    lastError = error;
}

TSocket SocketOpen(int family, int type, int protocol) {
    // Non-blocking, so calls that would wait fail with EAGAIN, which becomes WSAEWOULDBLOCK.
    // Close-on-exec keeps the fd out of child processes. The table stores type without these
    // flags.
    const int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailErrno();
        return kInvalidSocket;
    }
    return Register(fd, type);
}

TSocket SocketAdopt(int fd) {
    int type = kSockStream;
    socklen_t len = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    // The adopted fd becomes non-blocking and close-on-exec like one from SocketOpen; whether a
    // stream is already connected is checked later by SocketAsyncSelect.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Register(fd, type);
}

namespace {

// Takes the socket out of the table and out of its loop; null when unknown.
std::shared_ptr<Entry> Forget(TSocket socket) {
    // Removing the entry from the table first means Find and OnReady no longer see the socket; the
    // returned pointer keeps the entry until its fd has been dealt with.
    std::shared_ptr<Entry> entry;
    {
        Table& t = Sockets();
        std::lock_guard lock(t.mutex);
        auto it = t.sockets.find(socket);
        if (it == t.sockets.end())
            return nullptr;
        entry = std::move(it->second);
        t.sockets.erase(it);
    }
    Unwatch(*entry);
    return entry;
}

}  // namespace

int SocketClose(TSocket socket) {
    const std::shared_ptr<Entry> entry = Forget(socket);
    if (!entry)
        return NotASocket();
    return close(entry->fd) == 0 ? 0 : FailErrno();
}

int SocketCloseGracefully(TSocket socket, std::string unsent) {
    const std::shared_ptr<Entry> entry = Forget(socket);
    if (!entry)
        return NotASocket();
    // Returns 0 once the fd and the unsent bytes are handed to CloseWhenDelivered; what happens to
    // them afterwards is up to that function.
    CloseWhenDelivered(entry->fd, std::move(unsent));
    return 0;
}

int SocketConnect(TSocket socket, const SocketAddress& to) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    const sockaddr_in sin = ToSockaddr(to);
    const int rc = connect(e->fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    // For a datagram socket connect only sets the default peer and completes at once, so no
    // FD_CONNECT is involved.
    if (e->type != kSockStream)
        return rc == 0 ? 0 : FailErrno();
    // Even an immediate success goes through FD_CONNECT: connecting is set, and the writability
    // that follows reports error 0.
    if (rc == 0 || errno == EINPROGRESS) {
        e->connecting = true;
        UpdateWatch(socket, *e);
        return rc == 0 ? 0 : Fail(WSAEWOULDBLOCK);
    }
    // Errors that are not network failures, such as a bad address, fail at once without any
    // notification.
    if (!IsDeferredConnectError(errno))
        return FailErrno();
    // Reported through FD_CONNECT like a failure found later.
    const int error = ErrnoToSocketError(errno);
    // With FD_CONNECT in the mask the failure is posted now and the socket is marked ended;
    // without it, the failure waits for SocketAsyncSelect. Either way the caller sees
    // WSAEWOULDBLOCK, as for a pending connect: ECONNREFUSED then arrives as FD_CONNECT carrying
    // the refusal.
    if (e->mask & FD_CONNECT)
        ReportConnectOutcome(socket, *e, error);
    else
        e->deferredConnectError = error;
    UpdateWatch(socket, *e);
    return Fail(WSAEWOULDBLOCK);
}

int SocketBind(TSocket socket, const SocketAddress& local) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    const sockaddr_in sin = ToSockaddr(local);
    return bind(e->fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0 ? 0 : FailErrno();
}

int SocketListen(TSocket socket, int backlog) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    if (listen(e->fd, backlog) != 0)
        return FailErrno();
    e->listening = true;
    // Cleared so that OnReady takes only the accept branch for this socket.
    e->established = false;
    UpdateWatch(socket, *e);
    return 0;
}

TSocket SocketAccept(TSocket socket, SocketAddress& from) {
    auto e = Find(socket);
    if (!e) {
        NotASocket();
        return kInvalidSocket;
    }
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    const int fd = accept4(e->fd, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Rearmed even when accept4 fails, so a connection still queued produces another FD_ACCEPT.
    e->acceptArmed = true;
    UpdateWatch(socket, *e);
    if (fd < 0) {
        FailErrno();
        return kInvalidSocket;
    }
    from = FromSockaddr(sin);
    // Accepted sockets are registered as connected streams, non-blocking and close-on-exec from
    // accept4.
    return Register(fd, kSockStream);
}

int SocketShutdown(TSocket socket, int how) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    const int modes[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    // how is checked before it indexes modes: 0, 1 and 2 stand for receive, send and both.
    if (how < 0 || how > 2)
        return Fail(WSAEINVAL);
    return shutdown(e->fd, modes[how]) == 0 ? 0 : FailErrno();
}

namespace {

int ToSystemFlags(int flags) {
    // Only the out-of-band and peek bits are translated; any other bit in flags is dropped. The
    // send calls add MSG_NOSIGNAL, so a closed peer gives EPIPE instead of a signal.
    return ((flags & kMsgOob) ? MSG_OOB : 0) | ((flags & kMsgPeek) ? MSG_PEEK : 0);
}

// Keeps a reset seen by send or recv, so the FD_CLOSE that follows still reports it.
void NoteReset(Entry& e) {
    if (errno == ECONNRESET || errno == EPIPE)
        e.closeError = WSAECONNRESET;
}

// After a send: ask for FD_WRITE again when the kernel did not take everything.
int AfterSend(TSocket socket, Entry& e, ssize_t sent, int length) {
    // EAGAIN is not treated as a failure here: it rearms FD_WRITE and is returned as
    // WSAEWOULDBLOCK.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        NoteReset(e);
        return FailErrno();
    }
    // With length 1000 and 600 sent, FD_WRITE is rearmed and 600 is returned; when everything is
    // sent, FD_WRITE stays disarmed.
    if (sent < length && !e.writeArmed) {
        e.writeArmed = true;
        UpdateWatch(socket, e);
    }
    if (sent < 0)
        return Fail(WSAEWOULDBLOCK);
    return static_cast<int>(sent);
}

// After a receive: data that is left is reported again.
int AfterRecv(TSocket socket, Entry& e, ssize_t received) {
    int result = static_cast<int>(received);
    if (received < 0) {
        NoteReset(e);
        result = FailErrno();  // before anything else can change errno
    }
    // Rearmed after every receive, including a failed one or one that returned EAGAIN.
    if (!e.readArmed) {
        e.readArmed = true;
        UpdateWatch(socket, e);
    }
    return result;
}

}  // namespace

int SocketSend(TSocket socket, const void* data, int length, int flags) {
    // Rejected before the cast, where a negative length would become a huge size_t.
    if (length < 0)
        return Fail(WSAEINVAL);
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    const ssize_t n = send(e->fd, data, static_cast<std::size_t>(length), ToSystemFlags(flags) | MSG_NOSIGNAL);
    return AfterSend(socket, *e, n, length);
}

int SocketRecv(TSocket socket, void* buffer, int length, int flags) {
    if (length < 0)
        return Fail(WSAEINVAL);
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    const ssize_t n = recv(e->fd, buffer, static_cast<std::size_t>(length), ToSystemFlags(flags));
    return AfterRecv(socket, *e, n);
}

int SocketSendTo(TSocket socket, const void* data, int length, int flags, const SocketAddress& to) {
    if (length < 0)
        return Fail(WSAEINVAL);
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    const sockaddr_in sin = ToSockaddr(to);
    const ssize_t n = sendto(e->fd, data, static_cast<std::size_t>(length), ToSystemFlags(flags) | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    return AfterSend(socket, *e, n, length);
}

int SocketRecvFrom(TSocket socket, void* buffer, int length, int flags, SocketAddress& from) {
    if (length < 0)
        return Fail(WSAEINVAL);
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    const ssize_t n = recvfrom(e->fd, buffer, static_cast<std::size_t>(length), ToSystemFlags(flags),
                               reinterpret_cast<sockaddr*>(&sin), &len);
    // from is written only when something was received.
    if (n >= 0)
        from = FromSockaddr(sin);
    return AfterRecv(socket, *e, n);
}

int SocketGetSockName(TSocket socket, SocketAddress& local) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (getsockname(e->fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return FailErrno();
    local = FromSockaddr(sin);
    return 0;
}

int SocketGetPeerName(TSocket socket, SocketAddress& peer) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (getpeername(e->fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return FailErrno();
    peer = FromSockaddr(sin);
    return 0;
}

int SocketBytesAvailable(TSocket socket, long& count) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    int n = 0;
    if (ioctl(e->fd, FIONREAD, &n) != 0)
        return FailErrno();
    count = n;
    return 0;
}

namespace {

// Returns false for a value outside the listed options, which the callers report as
// WSAENOPROTOOPT.
bool OptionOf(SocketIntOption option, int& level, int& name) {
    switch (option) {
    case SocketIntOption::SendBuffer: level = SOL_SOCKET, name = SO_SNDBUF; return true;
    case SocketIntOption::ReceiveBuffer: level = SOL_SOCKET, name = SO_RCVBUF; return true;
    case SocketIntOption::ReuseAddress: level = SOL_SOCKET, name = SO_REUSEADDR; return true;
    case SocketIntOption::Broadcast: level = SOL_SOCKET, name = SO_BROADCAST; return true;
    case SocketIntOption::KeepAlive: level = SOL_SOCKET, name = SO_KEEPALIVE; return true;
    case SocketIntOption::TcpNoDelay: level = IPPROTO_TCP, name = TCP_NODELAY; return true;
    case SocketIntOption::MulticastTtl: level = IPPROTO_IP, name = IP_MULTICAST_TTL; return true;
    }
    return false;
}

int SetOption(TSocket socket, int level, int name, const void* value, socklen_t length) {
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    return setsockopt(e->fd, level, name, value, length) == 0 ? 0 : FailErrno();
}

}  // namespace

int SocketSetIntOption(TSocket socket, SocketIntOption option, int value) {
    int level, name;
    if (!OptionOf(option, level, name))
        return Fail(WSAENOPROTOOPT);
    return SetOption(socket, level, name, &value, sizeof value);
}

int SocketGetIntOption(TSocket socket, SocketIntOption option, int& value) {
    int level, name;
    // The socket is checked before the option here, while SocketSetIntOption checks the option
    // first, so the two can report different errors for the same bad call.
    auto e = Find(socket);
    if (!e)
        return NotASocket();
    if (!OptionOf(option, level, name))
        return Fail(WSAENOPROTOOPT);
    socklen_t len = sizeof value;
    return getsockopt(e->fd, level, name, &value, &len) == 0 ? 0 : FailErrno();
}

int SocketSetLinger(TSocket socket, bool on, int seconds) {
    const linger l{on ? 1 : 0, seconds};
    return SetOption(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int SocketSetKeepAliveValues(TSocket socket, bool on, int timeMs, int intervalMs) {
    const int enable = on ? 1 : 0;
    // The timing options are set only when keep-alive is being turned on.
    if (SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable) != 0 || !on)
        return on ? -1 : 0;
    // The kernel counts in whole seconds; anything shorter becomes one second.
    const int idle = timeMs > 0 ? std::max(1, timeMs / 1000) : 1;
    const int interval = intervalMs > 0 ? std::max(1, intervalMs / 1000) : 1;
    if (SetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0)
        return -1;
    return SetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

int SocketSetMulticastInterface(TSocket socket, std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return SetOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
}

int SocketJoinMulticastGroup(TSocket socket, std::uint32_t group, std::uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    return SetOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
}

int SocketAsyncSelect(TSocket socket, SinkId sink, std::uint32_t msg, std::uint32_t mask) {
    auto entry = Find(socket);
    if (!entry)
        return NotASocket();
    Entry& e = *entry;
    // A zero mask stops all notifications and the watch, but keeps the sink and message.
    if (mask == 0) {
        e.mask = 0;
        Unwatch(e);
        return 0;
    }
    if (e.loop && e.loop != &ThreadLoop::Current())
        Unwatch(e);  // moved to another thread: the old loop can no longer be touched here
    e.sink = sink;
    e.msg = msg;
    e.mask = mask;
    // A new request re-arms everything: what happened meanwhile is reported again.
    e.readArmed = e.writeArmed = e.acceptArmed = true;
    e.closeReported = false;
    if (e.type == kSockStream && !e.established && !e.connecting && !e.listening) {
        SocketAddress peer;
        e.established = SocketGetPeerName(socket, peer) == 0;  // an adopted, connected socket
    }
    // A connect failure saved while FD_CONNECT was not in the mask is posted now.
    if (e.deferredConnectError != 0 && (mask & FD_CONNECT)) {
        const int error = e.deferredConnectError;
        e.deferredConnectError = 0;
        ReportConnectOutcome(socket, e, error);
    }
    UpdateWatch(socket, e);
    return 0;
}

int SocketDescriptor(TSocket socket) {
    auto e = Find(socket);
    // Returns -1 for an unknown handle.
    return e ? e->fd : -1;
}

// Sockets passed to SocketClose or SocketCloseGracefully are already out of the table and are not
// counted.
std::size_t SocketOpenCount() {
    Table& t = Sockets();
    std::lock_guard lock(t.mutex);
    return t.sockets.size();
}

}  // namespace platform

// Non-blocking IPv4 sockets whose readiness arrives as messages.
//
// Sockets are named by opaque handles that are never reused (the kernel
// reuses descriptor numbers at once, so a notification still queued for an
// old connection must never match a new one). Every call returns -1 (or
// kInvalidSocket) on failure and leaves the reason in SocketLastError() as a
// socket error number (10035 would block, 10054 reset, ...).
//
// SocketAsyncSelect asks for notifications: records (msg, WParam = handle,
// LParam = kind | error << 16) posted to a sink of the calling thread's loop,
// with these rules:
// - FD_CONNECT once with the outcome of a connect; an immediate failure is
//   reported this way too, so callers see one order of events;
// - FD_READ when unread data is present, again after each receive that
//   leaves data (one at a time);
// - FD_WRITE once after the connection is up, and again when there is room
//   after a send that would block or sent only part of the data;
// - FD_ACCEPT when a connection waits, again after each accept;
// - FD_CLOSE once, with the reason (0 for an orderly close);
// - a mask of 0 cancels; a new mask re-arms everything, so what arrived in
//   between is reported again.
// A socket's notifications and calls belong to the thread that asked for
// them. Sends never raise SIGPIPE: a broken pipe reads as 10054. A negative
// length is refused with 10022 (invalid argument).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ThreadLoop.h"

namespace platform {

using TSocket = std::uint64_t;
constexpr TSocket kInvalidSocket = ~TSocket{0};

// Notification kinds.
constexpr std::uint32_t FD_READ = 1;
constexpr std::uint32_t FD_WRITE = 2;
constexpr std::uint32_t FD_OOB = 4;
constexpr std::uint32_t FD_ACCEPT = 8;
constexpr std::uint32_t FD_CONNECT = 16;
constexpr std::uint32_t FD_CLOSE = 32;

// Address family, socket types and flags with the values callers use.
constexpr int kAfInet = 2;
constexpr int kSockStream = 1;
constexpr int kSockDgram = 2;
constexpr int kSockRaw = 3;
constexpr int kMsgOob = 1;
constexpr int kMsgPeek = 2;

// An IPv4 endpoint; both fields in network byte order.
struct SocketAddress {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

enum class SocketIntOption { SendBuffer, ReceiveBuffer, ReuseAddress, Broadcast, KeepAlive, TcpNoDelay, MulticastTtl };

int SocketLastError();
void SetSocketLastError(int error);

TSocket SocketOpen(int family, int type, int protocol);
// Adopts a descriptor opened elsewhere (made non-blocking).
TSocket SocketAdopt(int fd);
int SocketClose(TSocket socket);
// Closes a connected stream socket without losing data: unsent is sent
// first, then the connection ends gracefully in the background
// (platform/LingeringClose.h). The handle is gone at once.
int SocketCloseGracefully(TSocket socket, std::string unsent);
int SocketConnect(TSocket socket, const SocketAddress& to);
int SocketBind(TSocket socket, const SocketAddress& local);
int SocketListen(TSocket socket, int backlog);
TSocket SocketAccept(TSocket socket, SocketAddress& from);
int SocketShutdown(TSocket socket, int how);
int SocketSend(TSocket socket, const void* data, int length, int flags);
int SocketRecv(TSocket socket, void* buffer, int length, int flags);
int SocketSendTo(TSocket socket, const void* data, int length, int flags, const SocketAddress& to);
int SocketRecvFrom(TSocket socket, void* buffer, int length, int flags, SocketAddress& from);
int SocketGetSockName(TSocket socket, SocketAddress& local);
int SocketGetPeerName(TSocket socket, SocketAddress& peer);
// The number of bytes waiting to be read.
int SocketBytesAvailable(TSocket socket, long& count);
int SocketSetIntOption(TSocket socket, SocketIntOption option, int value);
int SocketGetIntOption(TSocket socket, SocketIntOption option, int& value);
int SocketSetLinger(TSocket socket, bool on, int seconds);
// Keep-alive probes after timeMs of silence, every intervalMs.
int SocketSetKeepAliveValues(TSocket socket, bool on, int timeMs, int intervalMs);
int SocketSetMulticastInterface(TSocket socket, std::uint32_t address);
int SocketJoinMulticastGroup(TSocket socket, std::uint32_t group, std::uint32_t interfaceAddress);
int SocketAsyncSelect(TSocket socket, SinkId sink, std::uint32_t msg, std::uint32_t mask);

// The descriptor behind a handle, -1 when unknown: for tests and adapters.
int SocketDescriptor(TSocket socket);
// Number of open sockets of the process.
std::size_t SocketOpenCount();

}  // namespace platform

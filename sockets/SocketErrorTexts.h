// Texts for the error codes the socket and proxy layers report.
//
// Code ranges (all fit in the 16 bits that events carry):
//   0                 no error
//   10004 .. 11004    socket errors (platform/SocketErrors.h names them)
//   20000 .. 20017    SOCKS errors
//   21000 .. 21599    HTTP tunnel errors; 21100 .. 21599 is 21000 plus the
//                     HTTP status with which the proxy refused the tunnel
//   22001 .. 22011    TLS errors (sockets/SslErrors.h)
//
// Every function is pure and answers any int: a code outside its range gets
// a "Not a ..." text rather than an error.
#pragma once

#include <string>

// The text of a socket error, "Not a WinSock error" for an unknown code.
std::string SocketErrorDesc(int Code);
// SocketErrorDesc(Code) + " (#" + Code + ")".
std::string SocketErrorText(int Code);
// The operating system's own message for Code + " (#" + Code + ")".
std::string SystemErrorText(int Code);

std::string SocksErrorDesc(int Code);
// The reason phrase of an HTTP status code.
std::string HttpStatusText(int Code);
std::string HttpTunnelErrorDesc(int Code);
// A SOCKS or tunnel error with the proxy kind in front.
std::string ProxyErrorDesc(int Code);
// Any code of the ranges above with its family in front: "SOCKS - ",
// "HTTP Proxy - ", "TLS - " or "Winsock - ".
std::string AnyErrorDesc(int Code);

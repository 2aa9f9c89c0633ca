// The synchronous name resolution of the socket layer: the texts of a
// socket's settings (address, port, protocol) turned into numbers, and the
// local host's name.
//
// ResolveHost, ResolvePort, ResolveProto and LocalHostName raise
// ESocketException with the socket layer's own texts; the socket prefixes
// them with "connect: " or "listen: " when they come from its settings.
// Names go through the process's resolver (platform/HostResolver.h) and
// block the calling thread for the duration of the lookup.
//
// Dotted addresses are read by our own code, always as decimal: "010.0.0.1"
// is 10.0.0.1, never the octal reading some system converters apply.
#pragma once

#include <cstdint>
#include <string>

// True when Text is an IPv4 address in dotted form: four decimal parts
// below 256 (leading zeros allowed) separated by single dots, with blanks
// allowed before and after but nowhere else.
bool IsDottedAddress(const std::string& Text);

// The address of a dotted text (see IsDottedAddress), in network order.
// False, leaving Address unchanged, when Text is not dotted.
bool ParseDottedAddress(const std::string& Text, std::uint32_t& Address);

// Address (network order) written as "a.b.c.d".
std::string DottedAddressText(std::uint32_t Address);

// The IPv4 address (network order) of a dotted text or host name; for a
// name that has several, the first the resolver lists.
std::uint32_t ResolveHost(const std::string& Text);

// The port of a number or a service name for the protocol name Proto.
// A number is read from the leading digits (blanks before them skipped,
// anything after them ignored) and must not exceed 65535.
std::uint16_t ResolvePort(const std::string& Port, const std::string& Proto);

// The protocol number of a number ("6"), one of the names "tcp", "udp",
// "raw" (any case, blanks around ignored) or any other protocol name the
// resolver knows.
int ResolveProto(const std::string& Proto);

// The local host's name; raises "Winsock Get Host Name failed" when the
// system cannot tell it.
std::string LocalHostName();

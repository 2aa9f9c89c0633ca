// TWSocket: the socket component with all its layers, from the core up:
//   TCustomWSocket            the event-driven socket (sockets/TCustomWSocket.h)
//   TCustomHttpTunnelWSocket  HTTP proxy tunnel (CONNECT)
//   TCustomSocksWSocket       SOCKS 4, 4A and 5 proxies
//   TCustomSslWSocket         TLS
//   TCustomLineWSocket        line mode
//   TCustomSyncWSocket        synchronous line reading (ReadLine)
//   TCustomTimeoutWSocket     connect and idle time-outs
//   TCustomThrottledWSocket   bandwidth limit
// Each layer passes everything through while its feature is off (the
// default), so a TWSocket with no TLS, no line mode, no time-out and no
// limit behaves exactly as the core. Proxy layers go between the core and
// TLS, so that TLS runs through a tunnel and every layer above sees the
// connection to the peer; line mode, time-outs and throttling see plaintext.
#pragma once

#include "sockets/TCustomThrottledWSocket.h"

class TWSocket : public TCustomThrottledWSocket {};

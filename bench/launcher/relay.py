#!/usr/bin/env python3
"""A wide-area link between two loopback ports, for the launcher benchmark.

    relay.py --map 127.0.0.1:0=127.0.0.1:8080 [--map ...] [--delay-ms 25]
             [--rate-mbit 20] [--queue-kb 64] [--ports-file FILE]

Every accepted connection is forwarded to its map's target. Each direction
is one link shared by all connections of all maps: a first-in first-out
queue drained at the given rate, then a fixed one-way delay. Bytes keep
their order, and the end of a stream (FIN) travels behind the last bytes.
A chunk is handed on whole once its last byte would have arrived, so the
chunks are cut to at most 16 KiB (6.6 ms at 20 Mbit/s) to keep arrivals
smooth.

A connect costs a round trip on a real link before the client's first byte
can leave, but the client's connect to us is local and ends at once. So we
hold the client's bytes for one round trip after the accept: the request
then reaches the server exactly when it would have over the real link, and
the answer comes back one delay later. What a client does not see is the
connect itself taking long; a program that opens a connection and sends
nothing pays nothing for it.

When the queue of a link holds more than --queue-kb, no connection reads
more from its sender until it has drained below that: the senders are held
back by TCP flow control on loopback, as a bottleneck's queue holds them
back on a real path. The relay ends TCP on both sides, so the path it
models has no slow start and no loss: a fresh connection sends at the full
rate at once.

The ports it listens on (0: chosen by the system) are written to
--ports-file, one line per map in the order given, once it accepts. At
SIGTERM or SIGINT it prints the connections and bytes it relayed on
standard error and ends.
"""

import argparse
import asyncio
import collections
import os
import selectors
import signal
import sys

PIECE = 16 * 1024
READ = 64 * 1024


class Link:
    """One direction: a queue drained at rate bytes per second, then delay seconds."""

    def __init__(self, rate, delay, queue_bytes):
        self.rate = rate
        self.delay = delay
        self.queue_seconds = queue_bytes / rate if rate else 0.0
        self.free = 0.0  # when the link has sent everything queued so far
        self.bytes = 0

    async def room(self, loop):
        while self.rate:
            backlog = self.free - loop.time()
            if backlog <= self.queue_seconds:
                return
            await asyncio.sleep(backlog - self.queue_seconds)

    def arrival(self, now, size):
        """When a chunk of size bytes sent now arrives at the far end."""
        self.bytes += size
        if not self.rate:
            return now + self.delay
        self.free = max(now, self.free) + size / self.rate
        return self.free + self.delay


class Delivery:
    """Writes to one side at given times, in the order given."""

    EOF = object()

    def __init__(self, loop, writer):
        self.loop = loop
        self.writer = writer
        self.items = collections.deque()
        self.timer = None
        self.last = 0.0
        self.finished = loop.create_future()

    def at(self, when, item):
        # Times never go back: a chunk cannot overtake the one before it.
        when = max(when, self.last)
        self.last = when
        self.items.append((when, item))
        if self.timer is None:
            self.timer = self.loop.call_at(when, self.flush)

    def flush(self):
        self.timer = None
        # What is due within 0.2 ms goes now rather than after another wake-up.
        due = self.loop.time() + 0.0002
        transport = self.writer.transport
        while self.items and self.items[0][0] <= due:
            _, item = self.items.popleft()
            if item is Delivery.EOF:
                if not transport.is_closing() and transport.can_write_eof():
                    try:
                        transport.write_eof()
                    except OSError:
                        pass
                if not self.finished.done():
                    self.finished.set_result(None)
            elif not transport.is_closing():
                transport.write(item)
        if self.items:
            self.timer = self.loop.call_at(self.items[0][0], self.flush)


async def pump(loop, reader, delivery, link):
    """Carries one direction until its sender ends, then waits until the end has arrived."""
    try:
        while True:
            await link.room(loop)
            data = await reader.read(READ)
            if not data:
                break
            now = loop.time()
            for start in range(0, len(data), PIECE):
                piece = data[start:start + PIECE]
                delivery.at(link.arrival(now, len(piece)), piece)
    except (ConnectionError, OSError):
        pass
    delivery.at(loop.time() + link.delay, Delivery.EOF)
    await delivery.finished


class Relay:
    def __init__(self, args):
        rate = args.rate_mbit * 1e6 / 8
        delay = args.delay_ms / 1000
        queue = args.queue_kb * 1024
        self.up = Link(rate, delay, queue)  # client to server
        self.down = Link(rate, delay, queue)  # server to client
        self.hold = 2 * delay
        self.connections = 0
        self.open = 0

    async def serve(self, client_reader, client_writer, target):
        loop = asyncio.get_running_loop()
        accepted = loop.time()
        self.connections += 1
        self.open += 1
        server_writer = None
        try:
            try:
                server_reader, server_writer = await asyncio.open_connection(*target)
            except OSError:
                return
            # The round trip the connect would have cost.
            await asyncio.sleep(max(0.0, accepted + self.hold - loop.time()))
            await asyncio.gather(
                pump(loop, client_reader, Delivery(loop, server_writer), self.up),
                pump(loop, server_reader, Delivery(loop, client_writer), self.down))
        finally:
            self.open -= 1
            for writer in (client_writer, server_writer):
                if writer is not None:
                    writer.close()

    def report(self):
        print(f"relay: {self.connections} connections, {self.up.bytes} bytes up, "
              f"{self.down.bytes} bytes down", file=sys.stderr, flush=True)


def address(text):
    host, _, port = text.rpartition(":")
    return host or "127.0.0.1", int(port)


async def main(args):
    relay = Relay(args)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    servers, ports = [], []
    for mapping in args.map:
        listen, _, target = mapping.partition("=")
        target = address(target)

        async def serve(reader, writer, target=target):
            await relay.serve(reader, writer, target)

        server = await asyncio.start_server(serve, *address(listen), backlog=1024)
        servers.append(server)
        ports.append(server.sockets[0].getsockname()[1])
    if args.ports_file:
        temporary = args.ports_file + ".part"
        with open(temporary, "w") as out:
            out.write("".join(f"{port}\n" for port in ports))
        os.replace(temporary, args.ports_file)
    await stop
    for server in servers:
        server.close()
    relay.report()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="A delaying, rate-limiting TCP relay on loopback.")
    parser.add_argument("--map", action="append", required=True, metavar="LISTEN=TARGET",
                        help="listen on host:port (port 0: any) and forward to host:port")
    parser.add_argument("--delay-ms", type=float, default=25.0, help="one-way delay (default 25)")
    parser.add_argument("--rate-mbit", type=float, default=20.0,
                        help="rate of each direction, shared by all connections; 0: no limit (default 20)")
    parser.add_argument("--queue-kb", type=float, default=64.0,
                        help="queue of each direction before senders are held back (default 64 KiB)")
    parser.add_argument("--ports-file", help="write the listening ports here once accepting")
    arguments = parser.parse_args()
    # select() takes its time-out in microseconds; epoll and poll take whole
    # milliseconds, and asyncio's rounding makes its timers wake 1 to 2 ms
    # late there, which would add up to 4 ms to every round trip. select()
    # is limited to descriptors below 1024: some 500 connections at once.
    loop = asyncio.SelectorEventLoop(selectors.SelectSelector())
    try:
        loop.run_until_complete(main(arguments))
    finally:
        loop.close()

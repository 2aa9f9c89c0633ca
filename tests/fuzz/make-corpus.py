#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

Archives come from the real tools (zip, 7zz, tar, bsdtar, gzip, bzip2,
brotli, zstd) and from the legacy zip fixtures; decoder seeds are the raw
item data cut out of those archives; the HTTP, URL, settings and
challenge seeds are written here. Seeds are named "seed-*" so that they
stay apart from what campaigns add (named by their hash). Run it from
anywhere; it replaces the seed-* files and keeps the others.
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CORPUS = os.path.join(HERE, "corpus")
LEGACY = os.path.join(ROOT, "tests", "archive", "fixtures", "legacy")


def text(size, seed):
    """Deterministic text-like bytes of a given size."""
    words = [b"launcher", b"update", b"korvane", b"zip", b"item", b"folder", b"the", b"a", b"\n", b"data"]
    out, x = bytearray(), seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x % len(words)] + b" "
    return bytes(out[:size])


def noise(size, seed):
    out, x = bytearray(), seed
    for _ in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def run(args, cwd, stdin=None):
    return subprocess.run(args, cwd=cwd, input=stdin, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_tree(base):
    """A small folder tree with a symbolic link, a hard link and an empty folder."""
    os.makedirs(os.path.join(base, "tree", "sub", "deeper"))
    os.makedirs(os.path.join(base, "tree", "empty"))
    with open(os.path.join(base, "tree", "readme.txt"), "wb") as f:
        f.write(text(700, 1))
    with open(os.path.join(base, "tree", "sub", "data.bin"), "wb") as f:
        f.write(noise(300, 2) + bytes(200))
    with open(os.path.join(base, "tree", "sub", "deeper", "start.sh"), "wb") as f:
        f.write(b"#!/bin/sh\necho started\n")
    os.chmod(os.path.join(base, "tree", "sub", "deeper", "start.sh"), 0o755)
    os.symlink("sub/data.bin", os.path.join(base, "tree", "link"))
    os.link(os.path.join(base, "tree", "readme.txt"), os.path.join(base, "tree", "hardlink.txt"))


def zip_items(data):
    """(name, flags, method, crc, time, raw data) of each local header."""
    items, at = [], 0
    while True:
        at = data.find(b"PK\x03\x04", at)
        if at < 0:
            return items
        (_, flags, method, time, _, crc, csize, _, nlen, xlen) = struct.unpack_from("<HHHHHIIIHH", data, at + 4)
        name = data[at + 30:at + 30 + nlen]
        start = at + 30 + nlen + xlen
        if csize == 0 and flags & 8:
            # streamed: the size is in the central directory
            c = data.find(b"PK\x01\x02" + data[at + 4:at + 6], 0)
            central = data.find(b"PK\x01\x02")
            while central >= 0:
                cnlen = struct.unpack_from("<H", data, central + 28)[0]
                if data[central + 46:central + 46 + cnlen] == name:
                    csize = struct.unpack_from("<I", data, central + 20)[0]
                    crc = struct.unpack_from("<I", data, central + 16)[0]
                    break
                central = data.find(b"PK\x01\x02", central + 4)
        items.append((name, flags, method, crc, time, data[start:start + csize], usize_of(data, at)))
        at = start + csize


def usize_of(data, at):
    return struct.unpack_from("<I", data, at + 22)[0]


def renamed(data, old, new):
    """The archive with a stored name replaced by another of the same length."""
    assert len(old) == len(new)
    return data.replace(old, new)


def archives(work):
    make_tree(work)
    seeds = {}
    def z(name, command):
        """A zip made by a shell command that writes it to $OUT."""
        path = os.path.join(work, name)
        subprocess.run(["sh", "-c", command], cwd=work, check=True, env=dict(os.environ, OUT=path),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seeds[name] = (read(path), "zip")
    z("store.zip", "zip -q -r -0 $OUT tree")
    z("deflate-fast.zip", "zip -q -r -1 $OUT tree")
    z("deflate-best.zip", "zip -q -r -9 $OUT tree")
    z("symlinks.zip", "zip -q -r -y $OUT tree")
    z("encrypted.zip", "zip -q -r -P test $OUT tree")
    z("zip64.zip", "zip -q -r -fz $OUT tree")
    z("comment.zip", "echo 'a comment' | zip -q -r -z $OUT tree")
    z("streamed.zip", "cat tree/readme.txt | zip -q $OUT -")
    z("no-folders.zip", "zip -q -r -D -j $OUT tree")
    for name, args in [("7z-deflate64.zip", ["-mm=Deflate64"]), ("7z-store.zip", ["-mm=Copy"]),
                       ("7z-zipcrypto.zip", ["-mem=ZipCrypto", "-ptest"]),
                       ("7z-deflate-ultra.zip", ["-mx=9"])]:
        path = os.path.join(work, name)
        run(["7zz", "a", "-tzip", "-bd", "-bso0"] + args + [path, "tree"], work)
        seeds[name] = (read(path), "zip")
    # Repeats 40,000 bytes apart: distances only Deflate64 reaches.
    with open(os.path.join(work, "far.bin"), "wb") as f:
        f.write(noise(40000, 10) * 2)
    run(["7zz", "a", "-tzip", "-bd", "-bso0", "-mm=Deflate64", "-mx=9", os.path.join(work, "far.zip"), "far.bin"], work)
    seeds["7z-deflate64-far.zip"] = (read(os.path.join(work, "far.zip")), "zip")
    seeds["bsdtar.zip"] = (run(["bsdtar", "--format", "zip", "-cf", "-", "tree"], work), "zip")
    # Names that try to leave the base folder: same-length names replaced.
    base = seeds["store.zip"][0]
    seeds["dotdot.zip"] = (renamed(base, b"tree/readme.txt", b"../../readme.tx"), "zip")
    seeds["absolute.zip"] = (renamed(base, b"tree/readme.txt", b"/tmp/kt-fuzzzzz"), "zip")
    os.symlink("../../../../etc/passwd", os.path.join(work, "escape"))
    z("link-out.zip", "zip -q -y $OUT escape")
    for name in sorted(os.listdir(LEGACY)):
        seeds["legacy-" + name] = (read(os.path.join(LEGACY, name)), "zip")

    t = lambda name, args: seeds.__setitem__(name, (run(args, work), "tar"))
    for fmt in ["gnu", "ustar", "pax", "v7", "oldgnu"]:
        t(f"{fmt}.tar", ["tar", "--format", fmt, "-cf", "-", "tree"])
    longname = os.path.join(work, "long", "x" * 90, "y" * 90)
    os.makedirs(longname)
    with open(os.path.join(longname, "file-with-a-long-name.txt"), "wb") as f:
        f.write(b"long\n")
    t("gnu-long.tar", ["tar", "--format", "gnu", "-cf", "-", "long"])
    t("pax-long.tar", ["tar", "--format", "pax", "-cf", "-", "long"])
    t("bsdtar.tar", ["bsdtar", "-cf", "-", "tree"])
    t("bsdtar-pax.tar", ["bsdtar", "--format", "pax", "-cf", "-", "tree"])
    t("link-out.tar", ["tar", "-cf", "-", "escape"])
    t("dotdot.tar", ["tar", "-P", "--transform", "s,^tree,../../tree,", "-cf", "-", "tree/readme.txt"])
    t("absolute.tar", ["tar", "-P", "-cf", "-", os.path.join(work, "tree", "readme.txt")])
    seeds["empty.tar"] = (bytes(1024), "tar")

    g = lambda name, args, stdin=None: seeds.__setitem__(name, (run(args, work, stdin), "gzip"))
    g("fast.gz", ["gzip", "-1", "-c", "tree/readme.txt"])
    g("best-named.gz", ["gzip", "-9", "-N", "-c", "tree/sub/data.bin"])
    g("no-name.gz", ["gzip", "-n", "-c"], text(3000, 3))
    g("empty.gz", ["gzip", "-c"], b"")
    g("members.gz", ["sh", "-c", "gzip -c tree/readme.txt; gzip -c tree/sub/deeper/start.sh"])
    g("tree.tar.gz", ["tar", "-czf", "-", "tree"])
    g("bsdtar.tar.gz", ["bsdtar", "-czf", "-", "tree"])
    g("dotdot.tar.gz", ["tar", "-P", "--transform", "s,^tree,../../tree,", "-czf", "-", "tree/readme.txt"])
    b = lambda name, args, stdin=None: seeds.__setitem__(name, (run(args, work, stdin), "bzip2"))
    b("fast.bz2", ["bzip2", "-1", "-c", "tree/readme.txt"])
    b("best.bz2", ["bzip2", "-9", "-c"], text(5000, 4))
    b("empty.bz2", ["bzip2", "-c"], b"")
    b("streams.bz2", ["sh", "-c", "bzip2 -c tree/readme.txt; bzip2 -c tree/sub/data.bin"])
    b("tree.tar.bz2", ["tar", "-cjf", "-", "tree"])
    b("bsdtar.tar.bz2", ["bsdtar", "-cjf", "-", "tree"])
    return seeds


def decoder_seeds(seeds):
    for name, (data, kind) in sorted(seeds.items()):
        if kind != "zip":
            continue
        for i, (item, flags, method, crc, time, raw, usize) in enumerate(zip_items(data)):
            if not raw:
                continue
            tag = f"{name}-{i}"
            if flags & 1:
                check = (time << 16) if flags & 8 else crc
                password = 1 if b"pkware" in name.encode() else 0
                inflate = 2 if method == 8 else 0
                put("decrypt", tag, bytes([password | inflate]) + struct.pack("<I", check) + raw)
                continue
            size = struct.pack("<I", usize)[:3]
            # The same item asked for less: decoding stops at the size, on a cut input.
            short = struct.pack("<I", min(usize, 3000))[:3]
            cut = raw[:2500]
            if method == 8:
                put("inflate", tag, raw)
                put("inflate_zlib", tag, raw)
            elif method == 9:
                put("deflate64", tag, raw)
            elif method == 1:
                put("shrink", tag, b"\0" + size + raw)
                put("shrink", tag + "-short", b"\0" + short + cut)
            elif 2 <= method <= 5:
                put("reduce", tag, bytes([method - 2]) + size + raw)
                put("reduce", tag + "-short", bytes([method - 2]) + short + cut)
            elif method == 98:
                put("ppmd", tag, raw)
            elif method == 6:
                put("implode", tag, bytes([(flags >> 1) & 3]) + size + raw)
                put("implode", tag + "-short", bytes([(flags >> 1) & 3]) + short + cut)


def raw_deflate(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def zlib_seeds():
    samples = {"text": text(4000, 5), "noise": noise(600, 6), "runs": b"a" * 3000 + b"b" * 40,
               "mixed": text(900, 7) + noise(100, 8) + bytes(300), "tiny": b"x", "empty": b""}
    for name, data in samples.items():
        for level in (0, 1, 6, 9):
            put("inflate", f"zlib-{name}-{level}", raw_deflate(data, level))
            put("inflate_zlib", f"zlib-{name}-{level}", raw_deflate(data, level))
        for sname, strategy in (("fixed", zlib.Z_FIXED), ("huffman", zlib.Z_HUFFMAN_ONLY), ("rle", zlib.Z_RLE)):
            put("inflate_zlib", f"zlib-{name}-{sname}", raw_deflate(data, 6, strategy))
    # Deflate64 reads ordinary Deflate data alike as long as it stays within
    # the common lengths and distances.
    put("deflate64", "zlib-text", raw_deflate(samples["text"], 9))
    put("deflate64", "zlib-fixed", raw_deflate(samples["mixed"], 6, zlib.Z_FIXED))


def coding_seeds(work):
    body = text(2500, 9)
    gz = run(["gzip", "-c", "-n"], work, body)
    put("content_coding", "gzip", b"gzip\n" + gz)
    put("content_coding", "x-gzip", b"x-gzip\n" + gz)
    put("content_coding", "gzip-members", b"gzip\n" + gz + run(["gzip", "-c", "-1"], work, b"second member\n"))
    put("content_coding", "deflate-zlib", b"deflate\n" + zlib.compress(body, 6))
    put("content_coding", "deflate-raw", b"deflate\n" + raw_deflate(body, 6))
    put("content_coding", "br", b"br\n" + run(["brotli", "-c"], work, body))
    put("content_coding", "zstd", b"zstd\n" + run(["zstd", "-q", "-c"], work, body))
    put("content_coding", "chain", b"deflate, gzip\n" + run(["gzip", "-c", "-n"], work, zlib.compress(body)))
    put("content_coding", "identity", b"identity\n" + body[:200])
    put("content_coding", "unknown", b"compress\n" + body[:200])
    return gz


def http_seeds(gz):
    ok = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"
    chunked = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"5\r\nhello\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: x\r\n\r\n")
    seeds = {
        "ok": (0x02, [ok]),
        "ok-1.0-close": (0x00, [b"HTTP/1.0 200 OK\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\nbody until close"]),
        "head": (0x01, [b"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n"]),
        "chunked": (0x02, [chunked]),
        "chunked-keepalive": (0x82, [chunked]),
        "no-content": (0x02, [b"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n"]),
        "not-modified": (0x02, [b"HTTP/1.1 304 Not Modified\r\n\r\n"]),
        "continue": (0x02, [b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"]),
        "not-found": (0x02, [b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"]),
        "lf-only": (0x00, [b"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc"]),
        "folded": (0x02, [b"HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nz"]),
        "two-lengths": (0x02, [b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"]),
        "cookie": (0x02, [b"HTTP/1.1 200 OK\r\nSet-Cookie: a=b; Path=/\r\nContent-Length: 0\r\n\r\n"]),
        "relocation-relative": (0x02, [b"HTTP/1.1 302 Found\r\nLocation: /other/doc.txt\r\nContent-Length: 0\r\n\r\n", ok]),
        "relocation-dot": (0x02, [b"HTTP/1.1 301 Moved\r\nLocation: ../up.txt\r\nContent-Length: 4\r\n\r\nmove", ok]),
        "relocation-absolute": (0x0A, [b"HTTP/1.1 307 Temporary\r\nLocation: http://127.0.0.1:@PORT@/abs\r\n\r\n", ok]),
        "relocation-other-host": (0x0A, [b"HTTP/1.1 302 Found\r\nLocation: http://other.example:@PORT@/x\r\nContent-Length: 0\r\n\r\n",
                                          b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"]),
        "relocation-loop": (0x02, [b"HTTP/1.1 302 Found\r\nLocation: /a\r\n\r\n"] * 7),
        "relocation-proxy": (0x12, [b"HTTP/1.1 302 Found\r\nLocation: http://next.example/x\r\nContent-Length: 0\r\n\r\n", ok]),
        "basic": (0x0A, [b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"fuzz\"\r\nContent-Length: 0\r\n\r\n", ok]),
        "digest": (0x0A, [b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"fuzz\", nonce=\"abc\", qop=\"auth\", "
                          b"algorithm=MD5, opaque=\"xyz\"\r\nContent-Length: 0\r\n\r\n", ok]),
        "digest-stale": (0x0A, [b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"1\"\r\nContent-Length: 0\r\n\r\n",
                                b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"2\", stale=true\r\nContent-Length: 0\r\n\r\n", ok]),
        "ntlm": (0x8A, [b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n",
                        b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + base64.b64encode(ntlm_challenge(True, True)) +
                        b"\r\nContent-Length: 0\r\n\r\n", ok]),
        "proxy-auth": (0x1A, [b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                              b"Content-Length: 0\r\n\r\n", ok]),
        "gzip": (0x06, [b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + str(len(gz)).encode() + b"\r\n\r\n" + gz]),
        "gzip-chunked": (0x06, [b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 b"%x\r\n" % len(gz) + gz + b"\r\n0\r\n\r\n"]),
        "garbage": (0x00, [b"this is no answer\r\n\r\n"]),
        "nothing": (0x02, [b""]),
    }
    for name, (settings, responses) in seeds.items():
        put("http", name, bytes([settings]) + b"|NEXT|".join(responses))


def ntlm_challenge(unicode, with_info):
    def enc(s):
        return s.encode("utf-16-le") if unicode else s.encode("ascii")
    target = enc("DOMAIN")
    info = b""
    if with_info:
        for kind, value in ((2, "DOMAIN"), (1, "SERVER"), (4, "domain.test"), (3, "server.domain.test")):
            v = value.encode("utf-16-le")
            info += struct.pack("<HH", kind, len(v)) + v
        info += struct.pack("<HHQ", 7, 8, 0x01D0000000000000) + struct.pack("<HH", 0, 0)
    flags = (0x1 if unicode else 0x2) | 0x4 | 0x200 | 0x8000 | 0x10000 | 0x80000 | (0x800000 if with_info else 0)
    header_len = 48 if with_info else 40
    msg = b"NTLMSSP\0" + struct.pack("<I", 2)
    msg += struct.pack("<HHI", len(target), len(target), header_len)
    msg += struct.pack("<I", flags) + bytes(range(1, 9)) + bytes(8)
    if with_info:
        msg += struct.pack("<HHI", len(info), len(info), header_len + len(target))
    return msg + target + info


def shrink_clear_seed():
    """Partial clears, one after each literal: each must cost what it frees."""
    out, acc = bytearray(), [0, 0, 9]  # bit buffer, bits in it, code width

    def code(c):
        acc[0] |= c << acc[1]
        acc[1] += acc[2]
        while acc[1] >= 8:
            out.append(acc[0] & 0xFF)
            acc[0] >>= 8
            acc[1] -= 8

    def control(c):
        code(256)
        code(c)
        if c == 1:
            acc[2] += 1

    for c in (ord("A"), ord("B"), 257):
        code(c)
    control(1)
    code(ord("C"))
    control(2)
    for c in (ord("A"), 258, 257, 261):
        code(c)
    text = b"ABABCACAABABA"
    for i in range(400):
        code(ord("X") + i % 3)
        control(2)
    code(0)
    out.append(acc[0] & 0xFF)
    size = len(text) + 400
    put("shrink", "partial-clears", b"\0" + struct.pack("<I", size)[:3] + bytes(out))


def auth_seeds():
    for unicode in (True, False):
        for info in (True, False):
            m = ntlm_challenge(unicode, info)
            put("ntlm", f"type2-{'u' if unicode else 'o'}{'-info' if info else ''}", b"\0" + m)
    put("ntlm", "text", b"\x01" + base64.b64encode(ntlm_challenge(True, True)))
    put("ntlm", "text-unpadded", b"\x01" + base64.b64encode(ntlm_challenge(False, False)).rstrip(b"="))
    challenges = {
        "basic": (0, [[b'Basic realm="fuzz"']]),
        "digest": (0, [[b'Digest realm="r", nonce="n", qop="auth,auth-int", algorithm=MD5-sess, opaque="o"']]),
        "digest-escapes": (0, [[b'Digest realm="a \\"quoted\\" realm", nonce="x\\\\y", domain="/a /b"']]),
        "digest-stale": (0, [[b'Digest realm="r", nonce="1"'], [b'Digest realm="r", nonce="2", stale=TRUE']]),
        "several": (0, [[b'Negotiate, NTLM, Digest realm="r", nonce="n", Basic realm="b"']]),
        "ntlm": (0x10, [[b"NTLM"], [b"NTLM " + base64.b64encode(ntlm_challenge(True, True))]]),
        "ntlm-v1": (0x40, [[b"NTLM"], [b"NTLM " + base64.b64encode(ntlm_challenge(False, False))]]),
        "proxy": (0x81, [[b'Basic realm="proxy"'], [b'Basic realm="proxy"']]),
        "token68": (0, [[b"Bearer abc.def-ghi=="]]),
        # A server's control bytes must not reach the Authorization line.
        "quoted-control": (0, [[b'Digest realm="r\rX-Injected: 1", nonce="n\0"', b'Basic realm="b\r"']]),
    }
    for name, (settings, answers) in challenges.items():
        put("challenge", name, bytes([settings]) + b"\n\n".join(b"\n".join(a) for a in answers))


def proxy_seeds():
    ok = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
    opened = b"HTTP/1.1 200 Connection established\r\n\r\n"
    def refusal(challenge):
        return (b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
                b"\r\nContent-Length: 4\r\n\r\nnope")
    v4_reply = b"\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90"
    seeds = {
        "tunnel": (0x08, [opened, ok]),
        "tunnel-1.0": (0x00, [b"HTTP/1.0 200 OK\r\n\r\n", b"HTTP/1.0 200 OK\r\n\r\nuntil close"]),
        "tunnel-data-at-once": (0x08, [opened + ok]),
        "tunnel-continue": (0x08, [b"HTTP/1.1 100 Continue\r\n\r\n" + opened, ok]),
        "tunnel-refused": (0x08, [b"HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied"]),
        "tunnel-basic": (0x09, [refusal(b'Basic realm="proxy"'), opened, ok]),
        "tunnel-basic-at-once": (0x19, [opened, ok]),
        "tunnel-digest": (0x39, [refusal(b'Digest realm="proxy", nonce="abc", qop="auth", opaque="o"'), opened, ok]),
        "tunnel-ntlm": (0x09, [refusal(b"NTLM"), refusal(b"NTLM " + base64.b64encode(ntlm_challenge(True, True))),
                               opened, ok]),
        "tunnel-ntlm-at-once": (0x29, [refusal(b"NTLM " + base64.b64encode(ntlm_challenge(False, False))), opened, ok]),
        "tunnel-407-loop": (0x09, [refusal(b'Basic realm="proxy"')] * 7),
        "tunnel-https": (0x88, [opened, b"\x16\x03\x03\x00\x02\x02\x28"]),
        "socks4": (0x02, [b"\x00\x5a\x1f\x90\x7f\x00\x00\x01", ok]),
        "socks4-refused": (0x02, [b"\x00\x5b\x00\x00\x00\x00\x00\x00"]),
        "socks4a": (0x03, [b"\x00\x5a\x00\x00\x00\x00\x00\x00", ok]),
        "socks5": (0x04, [b"\x05\x00", v4_reply, ok]),
        "socks5-data-at-once": (0x04, [b"\x05\x00", v4_reply + ok]),
        "socks5-unasked": (0x04, [b"\x05\x00" + v4_reply + ok]),
        "socks5-password": (0x05, [b"\x05\x02", b"\x01\x00", v4_reply, ok]),
        "socks5-password-refused": (0x05, [b"\x05\x02", b"\x01\x01"]),
        "socks5-no-method": (0x04, [b"\x05\xff"]),
        "socks5-name": (0x06, [b"\x05\x00", b"\x05\x00\x00\x03\x0cfuzz.example\x00\x50", ok]),
        "socks5-ipv6": (0x07, [b"\x05\x02", b"\x01\x00", b"\x05\x00\x00\x04" + bytes(15) + b"\x01\x00\x50", ok]),
        "socks5-failure": (0x04, [b"\x05\x00", b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"]),
    }
    for name, (settings, replies) in seeds.items():
        put("proxy", name, bytes([settings]) + b"|NEXT|".join(replies))


def text_seeds():
    urls = [b"http://host/path/doc.txt", b"http://user:pass@host:8080/a/b?c=d#frag", b"https://host",
            b"host:81/x", b"//host/x", b"/abs/path?q", b"./rel", b"../../up/x", b"http:rel", b"mailto:a@b",
            b"HTTP://HOST:80", b"ftp://u@h/", b"http://[::1]:8080/x", b"http://h/?next=http://other/",
            b"/a/b/c.html\n../../../x", b"/dir/\n./x", b"http://@:/", b"http://a:b:c@d:e:f/g"]
    for i, url in enumerate(urls):
        put("url", f"{i:02}", url)
    inis = {
        "download": b"[download]\ncrm=http://h/files/crm-client.zip\nreadme=http://h/files/readme.txt\n"
                    b"[execute]\ncrm=crm-client/start.sh\n[execute-java]\nagent=agent.jar\n",
        "version": b"[Version]\nLast-Modified=Tue, 15 Nov 1994 12:45:26 GMT\n",
        "crlf-comments": b"; comment\r\n[download]\r\n  key = value  \r\n;x=y\r\nkey=second\r\n\r\n[DOWNLOAD]\r\nk=v",
        "cr-only": b"[execute]\rprog=run.sh\r[fuzz]\rkt-fuzz-key=old\r",
        "bom": b"\xef\xbb\xbf[download]\nname=value\n",
        "utf16": b"\xff\xfe" + "[download]\r\nname=välue\r\n".encode("utf-16-le"),
        "utf16-odd": b"\xff\xfe[\x00d\x00",
        "no-newline-end": b"[download]\nlast=entry",
        "odd-lines": b"[unclosed\n=novalue\nnokey\n[]\n[download] trailing\n[a]b]\nk==v\n",
        "long-value": b"[download]\nlong=" + b"x" * 3000 + b"\n",
    }
    for name, data in inis.items():
        put("settings", name, data)



def manifest_seeds():
    """Manifests, signed by the target itself (0x01) or with a signature text."""
    digest = b"a" * 64
    manifests = {
        "plain": (0x00, b"c2lnbmF0dXJl", b"[download]\ncrm=http://h/files/crm-client.zip\n"
                  b"[execute]\ncrm=crm-client/start.sh\n[execute-java]\nagent=agent.jar\n"),
        "signed": (0x01, b"", b"[manifest]\nserial=7\n[download]\ncrm=http://h/f/crm.zip\n"
                   b"[sha256]\ncrm=" + digest + b"\n[execute]\ncrm=crm/start.sh\n"),
        "signed-old-serial": (0x15, b"", b"[manifest]\nserial=3\n[download]\na=http://h/a.zip\n"),
        "signed-big-serial": (0x01, b"", b"[manifest]\nserial=18446744073709551616\n"),
        "escaped-names": (0x00, b"AAAA", b"[download]\nup=http://h/..%2F..%2Fx.zip\ndot=http://h/%2e%2E\n"
                          b"nul=http://h/a%00b\nplus=http://h/my+tool.zip?v=1\nend=http://h/d/\n"
                          b"[execute]\nabs=/usr/bin/tool\nup=bin/../../x\nhere=.\n"),
        "digests": (0x01, b"", b"[download]\na=http://h/a\nb=http://h/b\n"
                    b"[sha256]\na=" + digest.upper() + b"\nb=" + digest[:63] + b"g\n"),
    }
    for name, (settings, signature, text) in manifests.items():
        put("manifest", name, bytes([settings]) + signature + b"\n" + text)


def main():
    for target in os.listdir(CORPUS) if os.path.isdir(CORPUS) else []:
        for name in os.listdir(os.path.join(CORPUS, target)):
            if name.startswith("seed-"):
                os.remove(os.path.join(CORPUS, target, name))
    work = tempfile.mkdtemp(prefix="kt-corpus-")
    try:
        seeds = archives(work)
        for name, (data, kind) in seeds.items():
            put(kind, name, data)
        decoder_seeds(seeds)
        shrink_clear_seed()
        zlib_seeds()
        gz = coding_seeds(work)
        http_seeds(gz)
        auth_seeds()
        proxy_seeds()
        text_seeds()
        manifest_seeds()
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Extraction benchmark: kt-unzip against Info-ZIP unzip and bsdtar, each
# extracting the same large zip archive into tmpfs; kt-unzip against GNU tar
# (which runs gzip -d or bzip2 -d beside it) and bsdtar extracting a .tar.gz
# and a .tar.bz2 of the same files; then kt-unzip against unzip testing
# (-t) and extracting an archive of 70,000 small items, where any work that
# grows with the square of the item count shows at once; then kt-unzip
# against unzip on the legacy methods and on encrypted items; then kt-unzip
# against 7zz (one thread) on PPMd items; then kt-unzip on one thread and
# on two against bsdtar, unzip and cp -r on the Go source tree, and the peak
# memory of kt-unzip -j 2 extracting 4 GiB.
#
# Usage: bench/extract/run.sh [KT_UNZIP] [RUNS] [PARTS]
#   KT_UNZIP  the kt-unzip program (default: build/release/tools/kt-unzip)
#   RUNS      measured runs per tool (default: 5)
#   PARTS     which comparisons to run (default: "zip tar many legacy ppmd go big")
#
# The archive (made once per run of this script, with zip at its default
# level) holds 5,000 small text files of 1 to 16 KiB in 50 folders plus
# three large files: 64 MiB of text, 32 MiB of random bytes (which zip
# stores) and 32 MiB of a half-compressible mix. Archive and output live
# below /dev/shm, so no disk is involved. All three tools run on the same
# core (taskset), one after another, each with one warm-up run; every run
# extracts into a fresh, empty folder. The script prints each tool's median
# wall-clock time and CPU time (user + system; steadier on a busy machine)
# and the ratios kt-unzip / unzip and kt-unzip / bsdtar (below 1: kt-unzip
# is faster). The second archive holds 70,000 files of 10 to 200 bytes in
# 100 folders, zipped at zip's default level (with Zip64 end records, as
# zip writes them for more than 65,535 entries). The legacy archive holds
# the shrunk and imploded items of the old writers' test archives
# (tests/archive/fixtures/legacy), 150 copies of each: about 7 MiB that
# decode to 18 MiB. The encrypted archive is the small files and the mixed
# file of the first archive, deflated and encrypted by zip -P (about 28
# MiB); both tools get the password with -P. The next archive holds one
# shrunk item of nothing but partial clears, as hostile data may: both
# tools only test it, and it fails. The PPMd archive is 24 MiB of text and
# 8 MiB of program-like bytes (a word list's lines and counters),
# compressed by 7zz -mm=PPMd at its default order and model memory. The
# Go tree (golang-src, /usr/share/go-*/src) is zipped by zip at its default
# level; cp -r copies the same tree from /dev/shm. "kt-unzip" is kt-unzip
# -j 1 on one core like the others; "kt-unzip-j2" is kt-unzip -j 2 free to
# use both cores (the peers have one thread each whatever they are given).
# The 4 GiB archive holds eight 512 MiB items of text and random bytes
# (zip -1); /usr/bin/time -v gives kt-unzip -j 2's maximum resident size.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
ktunzip=${1:-$root/build/release/tools/kt-unzip}
runs=${2:-5}
parts=${3:-zip tar many legacy ppmd go big}

for tool in zip unzip bsdtar tar gzip bzip2 7zz taskset python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
[ -x "$ktunzip" ] || { echo "run.sh: no kt-unzip at $ktunzip (build it first, or pass its path)" >&2; exit 2; }

work=$(mktemp -d /dev/shm/kt-extract-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
core=$(( $(nproc) - 1 ))

echo "== making the archive"
python3 - "$work/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = [w.strip() for w in open('/usr/share/dict/words')] if os.path.exists('/usr/share/dict/words') else \
        ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
         "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"]
def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
        out.append(line); n += len(line)
    return "".join(out)[:size].encode()
for i in range(5000):
    folder = os.path.join(root, "small", "d%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.txt" % i), "wb") as f:
        f.write(text(rng.randint(1024, 16384)))
big = os.path.join(root, "big")
os.makedirs(big, exist_ok=True)
chunk = text(1 << 20)
with open(os.path.join(big, "text.log"), "wb") as f:
    for _ in range(64): f.write(chunk)
with open(os.path.join(big, "random.bin"), "wb") as f:
    f.write(os.urandom(32 << 20))
with open(os.path.join(big, "mixed.dat"), "wb") as f:
    for _ in range(32): f.write(chunk[:512 << 10] + os.urandom(512 << 10))
PY
(cd "$work/src" && zip -q -r "$work/bench.zip" .)
(cd "$work/src" && zip -q -r -P bench-password "$work/encrypted.zip" small big/mixed.dat)
if [[ " $parts " == *" tar "* ]]; then
  (cd "$work/src" && tar -czf "$work/bench.tar.gz" . && tar -cjf "$work/bench.tar.bz2" .)
fi
rm -rf "$work/src"
ls -l "$work/bench.zip" | awk '{printf "archive: %.1f MiB\n", $5 / 1048576}'

# Prints the wall-clock and the CPU seconds (user + system) of one run of
# a tool on an archive: "TOOL ARCHIVE" extracts (into an output folder made
# new first), "TOOL-t ARCHIVE" tests.
time_one() {
  local out="$work/out"
  rm -rf "$out"; mkdir "$out"
  local command
  case $1 in
    kt-unzip)   command=("$ktunzip" -j 1 -q -d "$out" "$2") ;;
    kt-unzip-j2) command=("$ktunzip" -j 2 -q -d "$out" "$2") ;;
    cp)         command=(cp -r "$work/go-tree/." "$out/") ;;  # the tree in the archive
    unzip)      command=(unzip -q -o "$2" -d "$out") ;;
    bsdtar)     command=(bsdtar -xf "$2" -C "$out") ;;
    tar)        command=(tar -xf "$2" -C "$out") ;;
    kt-unzip-t) command=("$ktunzip" -t -q "$2") ;;
    unzip-t)    command=(unzip -tq "$2") ;;
    kt-unzip-P) command=("$ktunzip" -q -P bench-password -d "$out" "$2") ;;
    unzip-P)    command=(unzip -q -o -P bench-password "$2" -d "$out") ;;
    7zz)        command=(7zz x -mmt=1 -bd -bso0 -y "-o$out" "$2") ;;
  esac
  # A failure stops the benchmark, unless the archive is meant to fail
  # ($damaged set); time then writes a line about the status first.
  local cpus=$core
  [ "$1" = kt-unzip-j2 ] && cpus=0-$core
  /usr/bin/time -f "%e %U %S" -o "$work/time" taskset -c "$cpus" "${command[@]}" >/dev/null || [ -n "${damaged:-}" ]
  tail -n 1 "$work/time" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times each tool given on one archive (a warm-up run first) and prints the
# medians and the ratios of the first tool to each of the others.
compare() {
  local archive=$1; shift
  declare -A wall cpu
  for tool in "$@"; do
    time_one "$tool" "$archive" >/dev/null
    times=$(for _ in $(seq "$runs"); do time_one "$tool" "$archive"; done)
    wall[$tool]=$(echo "$times" | cut -d' ' -f1 | median)
    cpu[$tool]=$(echo "$times" | cut -d' ' -f2 | median)
    printf "%-10s median wall %.2f s, CPU %.2f s  (wall of each run: %s)\n" "$tool" "${wall[$tool]}" "${cpu[$tool]}" \
      "$(echo "$times" | cut -d' ' -f1 | tr '\n' ' ')"
  done
  for tool in "${@:2}"; do
    awk -v a="$1" -v b="$tool" -v k="${wall[$1]}" -v o="${wall[$tool]}" -v kc="${cpu[$1]}" -v oc="${cpu[$tool]}" \
      'BEGIN { printf "ratio %s / %s: wall %.2f, CPU %.2f\n", a, b, k / o, kc / oc }'
  done
}

if [[ " $parts " == *" zip "* ]]; then
  compare "$work/bench.zip" kt-unzip unzip bsdtar
fi

# GNU tar decompresses in a gzip or bzip2 process of its own; taskset keeps
# both on the same core as every other tool, so CPU time is comparable.
if [[ " $parts " == *" tar "* ]]; then
  for archive in bench.tar.gz bench.tar.bz2; do
    ls -l "$work/$archive" | awk -v n="$archive" '{printf "== %s: %.1f MiB\n", n, $5 / 1048576}'
    compare "$work/$archive" kt-unzip tar bsdtar
  done
fi

if [[ " $parts " == *" many "* ]]; then
echo "== making an archive of 70,000 small items"
python3 - "$work/many" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
for i in range(70000):
    folder = os.path.join(root, "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write("item %d " % i * rng.randint(1, 20))
PY
(cd "$work/many" && zip -q -r "$work/many.zip" .)
rm -rf "$work/many"
ls -l "$work/many.zip" | awk '{printf "archive: %.1f MiB\n", $5 / 1048576}'
compare "$work/many.zip" kt-unzip-t unzip-t
compare "$work/many.zip" kt-unzip unzip bsdtar
fi

if [[ " $parts " == *" legacy "* ]]; then
echo "== making an archive of shrunk and imploded items"
python3 - "$root/tests/archive/fixtures/legacy" "$work/legacy.zip" <<'PY'
import struct, sys
source, target = sys.argv[1], sys.argv[2]
items = []  # (flags, method, time, date, crc, uncompressed size, data)
for name in ("Zip.shrink.zip", "Zip.implode.zip"):
    data = open("%s/%s" % (source, name), "rb").read()
    at = 0
    while data[at:at + 4] == b"PK\x03\x04":
        flags, method, time, date, crc, packed, size, name_length, extra_length = \
            struct.unpack("<HHHHIIIHH", data[at + 6:at + 30])
        start = at + 30 + name_length + extra_length
        if method in (1, 6):
            items.append((flags, method, time, date, crc, size, data[start:start + packed]))
        at = start + packed
out, directory, count = bytearray(), bytearray(), 0
for copy in range(150):
    for number, (flags, method, time, date, crc, size, packed) in enumerate(items):
        name = b"copy%03d/item%d.bin" % (copy, number)
        fields = struct.pack("<HHHHIIIH", flags, method, time, date, crc, len(packed), size, len(name))
        directory += b"PK\x01\x02" + struct.pack("<HH", 10, 10) + fields + struct.pack("<HHHHII", 0, 0, 0, 0, 0, len(out)) + name
        out += b"PK\x03\x04" + struct.pack("<H", 10) + fields + struct.pack("<H", 0) + name + packed
        count += 1
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), len(out), 0)
open(target, "wb").write(bytes(out + directory + end))
PY
ls -l "$work/legacy.zip" | awk '{printf "archive: %.1f MiB\n", $5 / 1048576}'
compare "$work/legacy.zip" kt-unzip unzip

echo "== a damaged shrunk item: 4 MiB of partial clears (hostile data)"
python3 - "$work/clears.zip" <<'PY'
import struct, sys, zlib
bits = count = 0
data = bytearray()
def put(value, width):
    global bits, count
    bits |= value << count
    count += width
    while count >= 8:
        data.append(bits & 0xFF)
        bits >>= 8
        count -= 8
put(ord("A"), 9)
while len(data) < 4 << 20:
    put(256, 9)
    put(2, 9)
# Declared as two bytes, so that decoding runs to the end of the data.
name = b"clears.bin"
fields = struct.pack("<HHHHIIIH", 0, 1, 0, 0x21, zlib.crc32(b"AA"), len(data), 2, len(name))
local = b"PK\x03\x04" + struct.pack("<H", 10) + fields + struct.pack("<H", 0) + name
central = b"PK\x01\x02" + struct.pack("<HH", 10, 10) + fields + struct.pack("<HHHHII", 0, 0, 0, 0, 0, 0) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
open(sys.argv[1], "wb").write(local + data + central + end)
PY
damaged=1 compare "$work/clears.zip" kt-unzip-t unzip-t

echo "== an archive of encrypted items (deflated)"
ls -l "$work/encrypted.zip" | awk '{printf "archive: %.1f MiB\n", $5 / 1048576}'
compare "$work/encrypted.zip" kt-unzip-P unzip-P
fi

if [[ " $parts " == *" ppmd "* ]]; then
echo "== an archive of PPMd items"
python3 - "$work/ppmd" <<'PY'
import os, random, struct, sys
root = sys.argv[1]
os.makedirs(root)
rng = random.Random(13)
words = [w.strip() for w in open('/usr/share/dict/words')] if os.path.exists('/usr/share/dict/words') else \
        ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"]
lines, size = [], 0
while size < 24 << 20:
    line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\n"
    lines.append(line); size += len(line)
open(os.path.join(root, "text.log"), "w").write("".join(lines))
with open(os.path.join(root, "program.bin"), "wb") as f:
    for i in range((8 << 20) // 16):
        f.write(struct.pack("<IIII", i * 16, rng.randrange(256), 0, 0x400000 + rng.randrange(64) * 4))
PY
(cd "$work/ppmd" && 7zz a -tzip -mm=PPMd -bd -bso0 "$work/ppmd.zip" .)
rm -rf "$work/ppmd"
ls -l "$work/ppmd.zip" | awk '{printf "archive: %.1f MiB\n", $5 / 1048576}'
compare "$work/ppmd.zip" kt-unzip 7zz
fi

if [[ " $parts " == *" go "* ]]; then
  src=$(ls -d /usr/share/go-*/src 2>/dev/null | sort -V | tail -n 1)
  [ -n "$src" ] || { echo "run.sh: no Go source tree (apt-get install golang-src)" >&2; exit 2; }
  cp -r "$src" "$work/go-tree"
  (cd "$work/go-tree" && zip -q -r "$work/go.zip" .)
  echo "== the Go source tree ($src): $(find "$work/go-tree" -type f | wc -l) files," \
    "$(du -sm "$work/go-tree" | cut -f1) MiB; archive $(du -sm "$work/go.zip" | cut -f1) MiB"
  compare "$work/go.zip" kt-unzip bsdtar unzip cp
  compare "$work/go.zip" kt-unzip-j2 bsdtar unzip cp
  rm -rf "$work/go-tree" "$work/go.zip"
fi

if [[ " $parts " == *" big "* ]]; then
  echo "== peak memory extracting 4 GiB with -j 2"
  python3 - "$work/big" <<'PY'
import os, sys
# A megabyte of numbered text lines, and one of random bytes in every four.
words = b"alpha bravo charlie delta echo foxtrot golf hotel"
text = b"".join(b"%d %s\n" % (i, words) for i in range(40000))[:1 << 20]
os.makedirs(sys.argv[1])
for n in range(8):
    with open(os.path.join(sys.argv[1], "part%d.dat" % n), "wb") as f:
        for i in range(512):
            f.write(os.urandom(1 << 20) if (i + n) % 4 == 0 else text)
PY
  (cd "$work/big" && zip -q -1 -r "$work/big.zip" .)
  rm -rf "$work/big"
  ls -l "$work/big.zip" | awk '{printf "archive: %.1f MiB\n", $5 / 1048576}'
  rm -rf "$work/out"; mkdir "$work/out"
  /usr/bin/time -v -o "$work/time" "$ktunzip" -j 2 -q -d "$work/out" "$work/big.zip"
  du -sm "$work/out" | awk '{printf "extracted: %d MiB\n", $1}'
  awk -F': ' '/Maximum resident/ { printf "kt-unzip -j 2 peak memory: %.1f MB (goal: under 64 MB)\n", $2 / 1024 }' "$work/time"
  rm -rf "$work/out" "$work/big.zip"
fi

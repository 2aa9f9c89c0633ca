#!/usr/bin/env bash
# Download benchmark: kt-get against curl, both fetching one large file from
# a local nginx over loopback, to /dev/null and to a file in tmpfs; then
# both with --compressed, fetching a gzip-coded text document and writing
# it decoded; then the large file over https (TLS 1.3, AES-GCM, an EC
# certificate made for the run and verified by both clients); then the large
# file again through a SOCKS 5 proxy (microsocks) and through a CONNECT
# tunnel (tinyproxy), when those are installed.
#
# Usage: bench/download/run.sh [KT_GET] [SIZE_MIB] [RUNS] [TEXT_MIB] [ROWS]
#   KT_GET    the kt-get program (default: build/release/tools/kt-get)
#   SIZE_MIB  size of the served file in MiB (default: 1024)
#   RUNS      measured runs per client and target (default: 5)
#   TEXT_MIB  size of the text document in MiB (default: 200); nginx sends
#             it gzip-coded from a copy made beforehand (gzip_static), so
#             that the server does not compress while it is measured
#   ROWS      the rows to measure, comma-separated, of plain, gzip, https,
#             socks5 and tunnel (default: all of them)
#
# The file and everything nginx needs live in a folder below /dev/shm, so
# neither side touches a disk. nginx runs in the foreground as one process
# pinned to the first core; the two clients take turns on the last core, so
# they never compete with each other or with the server for a core. Each
# client gets one warm-up run per target. The script prints each client's
# median wall-clock time, CPU time (user + system) and throughput, and the
# ratio of kt-get's throughput to curl's (above 1: kt-get is faster). The
# CPU time shows what the client itself costs: the wall-clock time also
# waits on nginx and on whatever else the machine runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
ktget=${1:-$root/build/release/tools/kt-get}
size_mib=${2:-1024}
runs=${3:-5}
text_mib=${4:-200}
rows=",${5:-plain,gzip,https,socks5,tunnel},"
row() { [[ $rows == *",$1,"* ]]; }

for tool in nginx curl taskset gzip awk openssl; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
[ -x "$ktget" ] || { echo "run.sh: no kt-get at $ktget (build it first, or pass its path)" >&2; exit 2; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cores=$(nproc)
server_core=0
client_core=$((cores - 1))

work=$(mktemp -d /dev/shm/kt-bench-download-XXXXXX)
nginx_pid=""
proxy_pid=""
stop_proxy() {
  if [ -n "$proxy_pid" ]; then
    kill "$proxy_pid" 2>/dev/null || true
    wait "$proxy_pid" 2>/dev/null || true
    proxy_pid=""
  fi
}
cleanup() {
  stop_proxy
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/tmp"
echo "Creating a ${size_mib} MiB file in $work ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/big.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1
if row gzip; then
  echo "Creating a ${text_mib} MiB text document and its gzip copy ..."
  # Lines of words from a small vocabulary and numbers: compresses about 4.5:1.
  awk -v size="$((text_mib * 1024 * 1024))" 'BEGIN {
    srand(7); n = split("agent call queue ticket customer record update status open closed pending escalated priority normal high low team shift morning evening note reply", w, " ")
    for (i = 0; bytes < size; i++) {
      line = "row " i ":"; for (j = 0; j < 8; j++) line = line " " w[int(rand() * n) + 1]
      line = line " " int(rand() * 100000); print line; bytes += length(line) + 1
    }
  }' >"$work/www/text.txt"
  gzip -6 -n -c "$work/www/text.txt" >"$work/www/text.txt.gz"
fi

start_nginx() {
  local port=$1
  cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log notice;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    gzip_static on;
    gzip_http_version 1.0;  # kt-get asks in HTTP/1.0
  }
  server {
    listen 127.0.0.1:$((port + 1)) ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.3;
    root $work/www;
  }
}
CONF
  taskset -c "$server_core" "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" \
    >"$work/nginx.out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 50); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}

port=""
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "run.sh: nginx did not start:" >&2; cat "$work/error.log" >&2; exit 1; }
url="http://127.0.0.1:$port/big.bin"
options=()  # given to both clients

# One download: prints its wall-clock and CPU (user + system) milliseconds.
time_one() {
  local client=$1 target=$2 times
  rm -f "$work/out.bin"
  times=$( { TIMEFORMAT='%3R %3U %3S'; time {
    case $client in
      kt-get) taskset -c "$client_core" "$ktget" "${options[@]}" -o "$target" "$url" ;;
      curl) taskset -c "$client_core" curl -sS "${options[@]}" -o "$target" "$url" ;;
    esac
  } 2>&3; } 3>&2 2>&1 )
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' <<<"$times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Measures both clients on the URL and OPTIONS; ORIGINAL is what they must
# deliver, SIZE_MIB the size the throughput is counted in.
measure() {
  local original=$1 mib=$2 title=$3
  # Both clients must deliver the file unchanged before their speed means anything.
  for client in kt-get curl; do
    time_one "$client" "$work/out.bin" >/dev/null
    cmp -s "$work/out.bin" "$original" || { echo "run.sh: $client delivered a different file" >&2; exit 1; }
  done
  echo "$title"
  printf '%-12s %-8s %10s %10s %12s\n' target client wall-s cpu-s MiB/s
  for target in /dev/null "$work/out.bin"; do
    label=$([ "$target" = /dev/null ] && echo /dev/null || echo tmpfs-file)
    for client in kt-get curl; do time_one "$client" "$target" >/dev/null; done  # warm-up
    : >"$work/samples"
    for _ in $(seq "$runs"); do
      for client in kt-get curl; do echo "$client $(time_one "$client" "$target")" >>"$work/samples"; done
    done
    declare -A wall=() cpu=()
    for client in kt-get curl; do
      wall[$client]=$(awk -v c="$client" '$1 == c { print $2 }' "$work/samples" | median)
      cpu[$client]=$(awk -v c="$client" '$1 == c { print $3 }' "$work/samples" | median)
      awk -v t="$label" -v c="$client" -v ms="${wall[$client]}" -v cpu="${cpu[$client]}" -v mib="$mib" \
        'BEGIN { printf "%-12s %-8s %10.3f %10.3f %12.1f\n", t, c, ms / 1000, cpu / 1000, mib / (ms / 1000) }'
    done
    awk -v k="${wall[kt-get]}" -v c="${wall[curl]}" -v t="$label" \
      'BEGIN { printf "%-12s ratio kt-get/curl throughput: %.3f\n", t, c / k }'
    unset wall cpu
  done
}

echo "nginx on core $server_core, clients on core $client_core; medians of $runs runs"
if row plain; then
  measure "$work/www/big.bin" "$size_mib" "The large file:"
fi
if row gzip; then
  url="http://127.0.0.1:$port/text.txt"
  options=(--compressed)
  gz_mib=$(awk -v b="$(stat -c %s "$work/www/text.txt.gz")" 'BEGIN { printf "%.1f", b / 1048576 }')
  measure "$work/www/text.txt" "$text_mib" \
    "--compressed: ${text_mib} MiB of text sent gzip-coded (${gz_mib} MiB), written decoded; MiB/s of decoded text:"
fi
if row https; then
  url="https://localhost:$((port + 1))/big.bin"
  options=(--cacert "$work/cert.pem")
  measure "$work/www/big.bin" "$size_mib" "https: the large file over TLS 1.3 (AES-GCM), certificate verified:"
fi

# Through proxies: the proxy shares the server's core, the clients take the
# same options (-x, and -p for the tunnel).
# Starts "$@" in the background on the server's core and waits until it
# accepts connections on proxy_port.
start_proxy() {
  taskset -c "$server_core" "$@" >"$work/proxy.out" 2>&1 &
  proxy_pid=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run.sh: the proxy did not start: $*" >&2
  cat "$work/proxy.out" >&2
  stop_proxy
  return 1
}
url="http://127.0.0.1:$port/big.bin"
proxy_port=$((port + 2))
if ! row socks5; then
  :
elif command -v microsocks >/dev/null && start_proxy microsocks -i 127.0.0.1 -p "$proxy_port"; then
  options=(-x "socks5h://127.0.0.1:$proxy_port")
  measure "$work/www/big.bin" "$size_mib" "Through a SOCKS 5 proxy (microsocks):"
  stop_proxy
else
  echo "(no SOCKS 5 row: microsocks is not installed)"
fi
if ! row tunnel; then
  :
elif command -v tinyproxy >/dev/null; then
  printf 'Port %s\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nMaxClients 10\nLogLevel Critical\n' \
    "$proxy_port" >"$work/tinyproxy.conf"
  if start_proxy tinyproxy -d -c "$work/tinyproxy.conf"; then
    options=(-p -x "http://127.0.0.1:$proxy_port")
    measure "$work/www/big.bin" "$size_mib" "Through a CONNECT tunnel (tinyproxy):"
    stop_proxy
  fi
else
  echo "(no CONNECT row: tinyproxy is not installed)"
fi

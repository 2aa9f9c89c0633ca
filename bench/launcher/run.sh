#!/usr/bin/env bash
# Launcher benchmark: the launcher as a whole program, as an agent feels it
# and as the update server pays for it. Each run starts the launcher
# headless in a work folder of its own and measures the time from its start
# to the agent's programs being started, the requests and TCP connections
# it cost the server, its exit status, its peak memory, and whether the work
# folder then holds exactly what the server serves.
#
# Usage: bench/launcher/run.sh LAUNCHER [RUNS] [PARTS]
#   LAUNCHER  the ApplicationLauncher program to measure
#   RUNS      measured runs per row (default: 3); the table shows medians
#   PARTS     comma-separated, of: loopback (loopback-http, loopback-https),
#             relay (relay-http, relay-https), crowd and check (default:
#             loopback,relay,crowd; the relay rows include the check)
#
# With today's launcher (a pause of 0.3 s after each file, a connection per
# request) the default run takes about 27 minutes on a 2-core machine; the
# 50 MB at 20 Mbit/s alone, for the launcher and for curl, in two scenarios
# of two relay rows three times over, take 8 of them.
#
# The release: 50 text files of 20 KiB and one zip of about 50 MB (a start
# script, 60 % random bytes that zip stores, the rest base64 text that it
# deflates), served by an nginx of our own on loopback over http and over
# https (TLS 1.2 and 1.3, a certificate for 127.0.0.1 from a CA made for the
# run), HTTP/1.1 with keep-alive. The manifest runs the start script, which
# writes the time it ran into the work folder: that is "programs started".
#
# Rows: the launcher talks to nginx directly ("loopback"), or through
# relay.py ("relay"), which makes a wide-area link of the loopback: 25 ms
# each way (a 50 ms round trip, a connect costing one of them) and 20 Mbit/s
# in each direction shared by all connections. Every row runs four
# scenarios, in this order, RUNS times over: first install (empty work
# folder), all unchanged (the same again), one changed (one text file gets
# new content and a new date), all changed (every file and the zip get new
# content and dates). The manifest's URLs name the address the launcher
# talks to.
#
# The peer, measured on the same server state right after the launcher:
# curl fetching the manifest and the 51 files over at most 6 parallel
# HTTP/1.1 connections, each with If-Modified-Since from its own copy (a
# 304 answer for an unchanged file, the file for a changed one): one
# request per file, the least a client can do. It does not unpack the zip
# and does not wait for the manifest before the files, so it is a lower
# bound by a little more than the unpacking and one round trip.
#
# "check", run before the relay rows: how far curl's times through the
# relay are from what its model says (see check_relay below).
#
# "crowd": 100 launchers started together, each with its own work folder,
# for a first install of a smaller release (the 50 text files and a 1 MB
# zip) over loopback http. All must end with status 0 and a right work
# folder; the script prints the time until the last one started its
# programs and until the last one ended, and the largest peak memory.
#
# Columns: start-s  median seconds from the launcher's start (a timestamp
#                   taken right before its exec) to the start script's
#                   timestamp; peer-s likewise for curl, start to end
#          req      requests the server logged for the run (median)
#          conn     TCP connections the run opened to the server (median;
#                   counted by nginx's connection serial between two
#                   marker requests, so a connection that carried no
#                   request counts too)
#          exit     the launcher's exit statuses over the runs
#          rss-MiB  the largest peak resident memory over the runs
#                   (/usr/bin/time)
#          files    ok when after every run each file of the release, and
#                   each item of the zip, is in the work folder with the
#                   served content (sha256); else how many runs were wrong
#          ratio    start-s / peer-s (above 1: the launcher is slower)
#          RTTs     for the relay rows: start-s and peer-s in round trips
#
# Settings through the environment: DELAY_MS (25), RATE_MBIT (20), CROWD
# (100), CROWD_ZIP_MB (1), ZIP_MB (50), FILES (50), KEEP=1 (keep the
# temporary folder with the launchers' output and nginx's logs). KORVANE_*
# settings given to the script reach the launcher, except the server and
# the CA file, which the script sets; KORVANE_UPDATE_DEADLINE is 600 unless
# given, so that slow runs are not cut off.
#
# Everything lives in a folder below /dev/shm (the launcher's HOME, XDG
# folders and work folders too), removed at the end, also on Ctrl-C.
# nginx, the relay and everything started are stopped then.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/launcher
usage="usage: $0 LAUNCHER [RUNS] [PARTS]"
launcher=${1:?$usage}
runs=${2:-3}
parts=",${3:-loopback,relay,crowd},"
delay_ms=${DELAY_MS:-25}
rate_mbit=${RATE_MBIT:-20}
crowd=${CROWD:-100}
crowd_zip_mb=${CROWD_ZIP_MB:-1}
zip_mb=${ZIP_MB:-50}
nfiles=${FILES:-50}
file_bytes=$((20 * 1024))
deadline=${KORVANE_UPDATE_DEADLINE:-600}
limit=${LAUNCHER_TIMEOUT:-900}  # seconds one launcher or curl run may take at most
rtt_ms=$(awk -v d="$delay_ms" 'BEGIN { print 2 * d }')

# A row is wanted when its own name or its group is in PARTS.
want() { [[ $parts == *",$1,"* || $parts == *",${1%%-*},"* ]]; }

python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || true)
missing=()
for tool in nginx curl openssl zip sha256sum base64 timeout truncate awk; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=("time (/usr/bin/time)")
[ -n "$python" ] || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "run.sh: missing: ${missing[*]} (scripts/install-deps.sh bench installs them)" >&2
  exit 2
fi
[ -x "$launcher" ] || { echo "run.sh: no launcher program at $launcher" >&2; exit 2; }
launcher=$(cd "$(dirname "$launcher")" && pwd)/$(basename "$launcher")
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
for part in ${parts//,/ }; do
  case $part in
    loopback | loopback-http | loopback-https | relay | relay-http | relay-https | crowd | check) ;;
    *) echo "run.sh: unknown part $part (loopback[-http|-https], relay[-http|-https], crowd, check)" >&2; exit 2 ;;
  esac
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /dev/shm/kt-bench-launcher-XXXXXX)
nginx_pid=""
relay_pid=""
child=""          # the launcher or curl run being waited for
crowd_pids=()
stop() {  # stops a process started through timeout (its own process group) or directly
  kill -TERM -- "-$1" 2>/dev/null || kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  trap - EXIT INT TERM
  [ -n "$child" ] && stop "$child"
  for pid in "${crowd_pids[@]}"; do stop "$pid"; done
  [ -n "$relay_pid" ] && stop "$relay_pid"
  [ -n "$nginx_pid" ] && stop "$nginx_pid"
  if [ "${KEEP:-0}" = 1 ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

www=$work/www
mkdir -p "$www/korvane-tessup/apps/update" "$www/files" "$work/crowd-www/korvane-tessup/apps/update" \
  "$work/crowd-www/files" "$work/nginx/tmp" "$work/pki" "$work/zips" "$work/out"

echo "Launcher: $launcher"
"$launcher" --version 2>&1 | head -n 1 | sed 's/^/          /' || true

# --- The CA and the server's certificate --------------------------------
pki=$work/pki
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Bench Update CA" \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$pki/server.key" -out "$pki/server.csr" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$pki/ext.cnf"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/ext.cnf" -out "$pki/server.pem" >/dev/null 2>&1

# --- The release ---------------------------------------------------------
# Dates of the served files: each change takes the next minute, so every
# change gives a new Last-Modified line.
clock=$(($(date +%s) - 30 * 86400))
next_date() { clock=$((clock + 60)); }

text_file() {  # PATH BYTES: base64 text of random bytes
  head -c "$(($2 * 3 / 4))" /dev/urandom | base64 -w 76 >"$1"
  truncate -s "$2" "$1"
}

# Builds zips/NAME.zip of about MB megabytes (decimal) from zips/NAME/,
# with the list of its items' digests in zips/NAME.items and the zip's own
# digest in zips/NAME.sha.
make_zip() {
  local name=$1 mb=$2 dir=$work/zips/$1 bytes
  bytes=$((mb * 1000000))
  mkdir -p "$dir/app/lib"
  cat >"$dir/app/stamp.sh" <<'EOF'
#!/bin/sh
# Tells the benchmark when the launcher started the agent's programs.
date +%s.%N >started.tmp && mv started.tmp started.stamp
EOF
  chmod 755 "$dir/app/stamp.sh"
  head -c "$((bytes * 6 / 10))" /dev/urandom >"$dir/app/lib/core.bin"
  # base64 text deflates to about 1.02 times the random bytes it encodes.
  head -c "$((bytes * 39 / 100))" /dev/urandom | base64 -w 76 >"$dir/app/lib/data.txt"
  printf 'Release %s of the benchmark.\n' "$name" >"$dir/app/readme.txt"
  (cd "$dir" && zip -q -X -r "../$name.zip" app && sha256sum app/stamp.sh app/readme.txt app/lib/core.bin app/lib/data.txt) \
    >"$work/zips/$name.items"
  (cd "$work/zips" && sha256sum "$name.zip" | awk '{ print $1 }') >"$work/zips/$name.sha"
  rm -rf "$dir"
}

names=()
for i in $(seq -w 1 "$nfiles"); do names+=("f$i"); done

# The manifest of DOCROOT for BASE (scheme://host:port), dated like the rest.
write_manifest() {
  local docroot=$1 base=$2 ini=$1/korvane-tessup/apps/update/download.ini
  {
    echo "[download]"
    for n in "${names[@]}"; do echo "$n=$base/files/$n.txt"; done
    echo "big=$base/files/big.zip"
    echo "[execute]"
    echo "stamp=app/stamp.sh"
  } >"$ini"
  next_date
  touch -d "@$clock" "$ini"
}

zip_version=""
# Gives the served zip of the main release version V (0 or 1).
serve_zip() {
  zip_version=$1
  cp "$work/zips/v$1.zip" "$www/files/big.zip"
  next_date
  touch -d "@$clock" "$www/files/big.zip"
}
change_text() {  # new content and date for files/NAME.txt of DOCROOT
  text_file "$1/files/$2.txt" "$file_bytes"
  next_date
  touch -d "@$clock" "$1/files/$2.txt"
}
# What a work folder must hold for the served release of DOCROOT and zip
# NAME: OUT.sha (every file, and the zip's items) and OUT.mirror.sha (the
# files as fetched, for the peer's copy).
expect() {
  local docroot=$1 zip=$2 out=$3
  {
    (cd "$docroot/files" && sha256sum -- *.txt)
    echo "$(cat "$work/zips/$zip.sha")  big.zip"
    (cd "$docroot/korvane-tessup/apps/update" && sha256sum download.ini)
  } >"$out.mirror.sha"
  cat "$out.mirror.sha" "$work/zips/$zip.items" >"$out.sha"
}
expected=$work/expected
refresh_expected() { expect "$www" "v$zip_version" "$expected"; }

if want loopback-http || want loopback-https || want relay-http || want relay-https; then
  echo "Making the release: $nfiles files of $((file_bytes / 1024)) KiB, zips of $zip_mb MB ..."
  make_zip v0 "$zip_mb"
  make_zip v1 "$zip_mb"
  for n in "${names[@]}"; do change_text "$www" "$n"; done
  serve_zip 0
fi
if want crowd; then
  make_zip crowd "$crowd_zip_mb"
  cp "$work/zips/crowd.zip" "$work/crowd-www/files/big.zip"
  for n in "${names[@]}"; do change_text "$work/crowd-www" "$n"; done
fi

# --- nginx -----------------------------------------------------------------
access_log=$work/nginx/access.log
start_nginx() {
  local port=$1 d=$work/nginx
  cat >"$d/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
worker_rlimit_nofile 8192;
pid $d/nginx.pid;
error_log $d/error.log notice;
events { worker_connections 4096; }
http {
  types { text/plain txt ini; application/zip zip; }
  default_type application/octet-stream;
  log_format bench '\$connection \$connection_requests \$status "\$request" \$body_bytes_sent';
  access_log $access_log bench;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 75s;
  keepalive_requests 10000;
  client_body_temp_path $d/tmp/body;
  proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi;
  uwsgi_temp_path $d/tmp/uwsgi;
  scgi_temp_path $d/tmp/scgi;
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $www;
    location = /bench-mark { return 204; }
  }
  server {
    listen 127.0.0.1:$((port + 1)) ssl backlog=4096;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:4m;
    ssl_session_timeout 1h;
    root $www;
  }
  server {
    listen 127.0.0.1:$((port + 2)) backlog=4096;
    root $work/crowd-www;
  }
}
CONF
  "$nginx_bin" -p "$d" -c "$d/nginx.conf" -e "$d/error.log" >"$d/nginx.out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 50); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop "$nginx_pid"
  nginx_pid=""
  return 1
}
port=""
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "run.sh: nginx did not start:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
tls_port=$((port + 1))
crowd_port=$((port + 2))

# Marks the access log with marker request number marks (counted up) and
# sets mark_serial to its connection serial once nginx has logged it. What
# a run cost lies between two marks.
marks=0
mark_serial=0
mark() {
  marks=$((marks + 1))
  curl -s -o /dev/null "http://127.0.0.1:$port/bench-mark?$marks"
  local line
  for _ in $(seq 200); do
    line=$(grep -F "/bench-mark?$marks " "$access_log" || true)
    if [ -n "$line" ]; then mark_serial=${line%% *}; return 0; fi
    sleep 0.01
  done
  echo "run.sh: nginx did not log the marker $marks" >&2
  exit 1
}
# Prints "REQUESTS CONNECTIONS" for the span between marks A and B whose
# serials are SA and SB.
cost() {
  awk -v a="/bench-mark?$1 " -v b="/bench-mark?$2 " -v sa="$3" -v sb="$4" '
    index($0, a) { inside = 1; next }
    index($0, b) { inside = 0; exit }
    inside { requests++ }
    END { print requests + 0, sb - sa - 1 }' "$access_log"
}

# --- The relay ---------------------------------------------------------------
relay_port=""
relay_tls_port=""
if want relay-http || want relay-https || want check; then
  "$python" "$here/relay.py" --map "127.0.0.1:0=127.0.0.1:$port" --map "127.0.0.1:0=127.0.0.1:$tls_port" \
    --delay-ms "$delay_ms" --rate-mbit "$rate_mbit" --ports-file "$work/relay.ports" 2>"$work/relay.err" &
  relay_pid=$!
  for _ in $(seq 100); do [ -s "$work/relay.ports" ] && break; sleep 0.05; done
  [ -s "$work/relay.ports" ] || { echo "run.sh: the relay did not start:" >&2; cat "$work/relay.err" >&2; exit 1; }
  { read -r relay_port; read -r relay_tls_port; } <"$work/relay.ports"
fi

# --- How exact the relay is -------------------------------------------------------
# curl through the relay against what the relay's model says it adds to a
# request: on a fresh connection one round trip for the connect, one for
# the request and its answer, and one (TLS 1.3) or two (TLS 1.2) more for
# the handshake; on a kept-alive connection one round trip; and every byte
# of the answer its time at the rate (headers and certificates add a few
# hundred bytes more, a fraction of a millisecond at 20 Mbit/s). Each
# request is also made straight to nginx: "added" is the difference, "error"
# how far that is from the model. Times are medians of 5; the bulk rows are
# one download each, the second two at once, sharing the rate, and their
# error is the relay's time against the model alone.
relay_cpu() { awk '{ print $14 + $15 }' "/proc/$relay_pid/stat"; }
check_relay() {
  mkdir -p "$www/check"
  head -c 1024 /dev/urandom >"$www/check/1k"
  head -c "$file_bytes" /dev/urandom >"$www/check/20k"
  head -c 5000000 /dev/urandom >"$www/check/5m"
  local direct=http://127.0.0.1:$port relay=http://127.0.0.1:$relay_port
  local direct_tls=https://127.0.0.1:$tls_port relay_tls=https://127.0.0.1:$relay_tls_port
  local ca=(--cacert "$pki/ca.pem") tls13=(--tlsv1.3) tls12=(--tlsv1.2 --tls-max 1.2)
  # ms the model adds for N round trips and BYTES at the rate
  model() { awk -v n="$1" -v b="$2" -v r="$rtt_ms" -v m="$rate_mbit" 'BEGIN { printf "%.1f", n * r + (m > 0 ? b * 8 / (m * 1000) : 0) }'; }
  # curl ARGS... COUNT times: the median time_total of the last transfer, in ms
  times() {
    local count=$1; shift
    for _ in $(seq "$count"); do
      curl -sS -o /dev/null -w '%{time_total}\n' "$@" 2>>"$work/check.err" | tail -n 1
    done | median | awk '{ printf "%.1f", $1 * 1000 }'
  }
  # WHAT ROUND-TRIPS BYTES COUNT ARGS-BEFORE-URL... -- PATH [EXTRA-ARGS...]: one line
  row() {
    local what=$1 n=$2 bytes=$3 count=$4 scheme=$5 path=$6 d r
    shift 6
    local base_d=$direct base_r=$relay opts=()
    if [ "$scheme" = https13 ] || [ "$scheme" = https12 ]; then
      base_d=$direct_tls base_r=$relay_tls opts=("${ca[@]}")
      if [ "$scheme" = https13 ]; then opts+=("${tls13[@]}"); else opts+=("${tls12[@]}"); fi
    fi
    local extra_d=() extra_r=()
    if [ "${1:-}" = again ]; then extra_d=(-o /dev/null "$base_d$path"); extra_r=(-o /dev/null "$base_r$path"); fi
    d=$(times "$count" "${opts[@]}" "$base_d$path" "${extra_d[@]}")
    r=$(times "$count" "${opts[@]}" "$base_r$path" "${extra_r[@]}")
    awk -v w="$what" -v d="$d" -v r="$r" -v m="$(model "$n" "$bytes")" \
      'BEGIN { printf "  %-44s %9.1f %9.1f %9.1f %9.1f %+8.1f\n", w, d, r, m, r - d, r - d - m }'
  }
  echo "Relay check (RTT ${rtt_ms} ms, ${rate_mbit} Mbit/s):"
  printf '  %-44s %9s %9s %9s %9s %8s\n' request direct-ms relay-ms model-ms added-ms error-ms
  row "http, fresh connection, 1 KiB" 2 1024 5 http /check/1k
  row "http, fresh connection, 20 KiB" 2 "$file_bytes" 5 http /check/20k
  row "http, kept-alive connection, 1 KiB" 1 1024 5 http /check/1k again
  row "https TLS 1.3, fresh connection, 1 KiB" 3 1024 5 https13 /check/1k
  row "https TLS 1.3, kept-alive connection, 1 KiB" 1 1024 5 https13 /check/1k again
  row "https TLS 1.2, fresh connection, 1 KiB" 4 1024 5 https12 /check/1k
  local cpu0 t0 t1 cpu1 one two d1 d2
  d1=$(times 1 "$direct/check/5m")
  d2=$(curl -sS --parallel --parallel-immediate -o /dev/null -o /dev/null -w '%{time_total}\n' \
    "$direct/check/5m" "$direct/check/5m" 2>>"$work/check.err" | sort -g | tail -n 1 | awk '{ printf "%.1f", $1 * 1000 }')
  cpu0=$(relay_cpu); t0=$EPOCHREALTIME
  one=$(times 1 "$relay/check/5m")
  two=$(curl -sS --parallel --parallel-immediate -o /dev/null -o /dev/null -w '%{time_total}\n' \
    "$relay/check/5m" "$relay/check/5m" 2>>"$work/check.err" | sort -g | tail -n 1 | awk '{ printf "%.1f", $1 * 1000 }')
  cpu1=$(relay_cpu); t1=$EPOCHREALTIME
  # Straight from nginx the bulk bytes take a few milliseconds, which
  # overlap the transfer over the link rather than add to it.
  awk -v d="$d1" -v r="$one" -v m="$(model 2 5000000)" -v w="http, fresh connection, 5 MB" \
    'BEGIN { printf "  %-44s %9.1f %9.1f %9.1f %9.1f %+8.1f\n", w, d, r, m, r - d, r - m }'
  awk -v d="$d2" -v r="$two" -v m="$(model 2 10000000)" -v w="http, 2 fresh connections at once, 5 MB each" \
    'BEGIN { printf "  %-44s %9.1f %9.1f %9.1f %9.1f %+8.1f\n", w, d, r, m, r - d, r - m }'
  awk -v c="$((cpu1 - cpu0))" -v hz="$(getconf CLK_TCK)" -v a="$t0" -v b="$t1" \
    'BEGIN { printf "  the relay used %.1f %% of a core while it carried the two bulk rows\n", 100 * c / hz / (b - a) }'
  rm -rf "$www/check"
}

# --- One launcher run ---------------------------------------------------------
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Starts the launcher in the background with HOME and XDG folders below DIR
# (work folder DIR/data/Korvane Tessup), against HOST (scheme://host:port
# or host:port). Its output goes to DIR/out.txt, its peak RSS to DIR/rss,
# the time right before its exec to DIR/t0. Sets child.
spawn_launcher() {
  local dir=$1 host=$2
  mkdir -p "$dir/home" "$dir/data" "$dir/runtime" "$dir/config" "$dir/cache"
  chmod 700 "$dir/runtime"
  rm -f "$dir/data/Korvane Tessup/started.stamp"
  (
    cd "$dir"
    unset DISPLAY WAYLAND_DISPLAY
    export HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/config \
      XDG_CACHE_HOME=$dir/cache KORVANE_UPDATE_HOST=$host KORVANE_CA_FILE=$pki/ca.pem \
      KORVANE_UPDATE_DEADLINE=$deadline
    echo "$EPOCHREALTIME" >t0
    exec timeout -k 5 "$limit" /usr/bin/time -f %M -o rss "$launcher" >out.txt 2>&1 </dev/null
  ) &
  child=$!
}
# The seconds from DIR's t0 to its start script's stamp ("-" without one),
# waiting a little for a start script that is still running.
started_after() {
  local dir=$1 stamp=$1/data/Korvane\ Tessup/started.stamp
  for _ in $(seq 100); do [ -s "$stamp" ] && break; sleep 0.05; done
  if [ -s "$stamp" ]; then
    awk -v t0="$(cat "$dir/t0")" '{ printf "%.3f\n", $1 - t0 }' "$stamp"
  else
    echo "-"
  fi
}
rss_kib() { tail -n 1 "$1/rss" 2>/dev/null | awk '/^[0-9]+$/ { print; found = 1 } END { if (!found) print 0 }'; }
folder_ok() { (cd "$1" && sha256sum --quiet -c "$2" >/dev/null 2>&1); }

# One measured launcher run against HOST: appends "seconds exit rss-kib
# requests connections ok" to FILE.
measure_launcher() {
  local host=$1 file=$2 dir=$work/run a b sa sb status secs ok
  mark; a=$marks; sa=$mark_serial
  spawn_launcher "$dir" "$host"
  wait "$child" && status=0 || status=$?
  child=""
  secs=$(started_after "$dir")
  mark; b=$marks; sb=$mark_serial
  ok=1
  folder_ok "$dir/data/Korvane Tessup" "$expected.sha" || ok=0
  if [ "$status" != 0 ] || [ "$ok" = 0 ] || [ "$secs" = - ]; then
    {
      echo "run.sh: launcher run against $host: exit $status, files $([ $ok = 1 ] && echo ok || echo WRONG), started ${secs}; its last lines:"
      tail -n 5 "$dir/out.txt" | sed 's/^/    /'
    } >&2
    cp "$dir/out.txt" "$work/out/failed-$marks.txt"
  fi
  echo "$secs $status $(rss_kib "$dir") $(cost "$a" "$b" "$sa" "$sb") $ok" >>"$file"
}

# The peer: curl with a config of one group per file (If-Modified-Since
# from its own copy in MIRROR, the server's date kept on the copy).
write_peer_config() {
  local base=$1 mirror=$2 config=$3 first=1 path name
  local extra=""
  [[ $base == https:* ]] && extra="cacert = \"$pki/ca.pem\""
  : >"$config"
  for path in korvane-tessup/apps/update/download.ini "${names[@]/%/.txt}" big.zip; do
    [[ $path == */* ]] || path=files/$path
    name=${path##*/}
    [ $first = 1 ] || echo "next" >>"$config"
    first=0
    {
      echo "url = \"$base/$path\""
      echo "output = \"$mirror/$name\""
      echo "time-cond = \"$mirror/$name\""
      echo "remote-time"
      echo "http1.1"
      echo "fail"
      [ -z "$extra" ] || echo "$extra"
    } >>"$config"
  done
}
# One measured curl run: appends "seconds exit rss-kib requests connections ok" to FILE.
measure_peer() {
  local config=$1 mirror=$2 file=$3 a b sa sb status t0 t1 ok
  mkdir -p "$mirror"
  mark; a=$marks; sa=$mark_serial
  t0=$EPOCHREALTIME
  (cd "$mirror" && exec timeout -k 5 "$limit" /usr/bin/time -f %M -o "$work/peer.rss" \
    curl -S --parallel --parallel-max 6 --parallel-immediate -K "$config" >"$work/peer.out" 2>&1) &
  child=$!
  wait "$child" && status=0 || status=$?
  t1=$EPOCHREALTIME
  child=""
  mark; b=$marks; sb=$mark_serial
  ok=1
  folder_ok "$mirror" "$expected.mirror.sha" || ok=0
  if [ "$status" != 0 ] || [ "$ok" = 0 ]; then
    {
      echo "run.sh: curl: exit $status, files $([ $ok = 1 ] && echo ok || echo WRONG):"
      tr '\r' '\n' <"$work/peer.out" | { grep '^curl:' || true; } | head -n 5
    } >&2
  fi
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') $status \
$(tail -n 1 "$work/peer.rss" | awk '/^[0-9]+$/ { print; f = 1 } END { if (!f) print 0 }') $(cost "$a" "$b" "$sa" "$sb") $ok" >>"$file"
}

# Summaries of a samples file: the median of column N; the values of
# column N, "a" when all are equal, else "min-max"; distinct values.
col() { awk -v n="$2" '{ print $n }' "$1"; }
span() {
  col "$1" "$2" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print (lo == hi) ? lo : lo "-" hi }'
}
statuses() { col "$1" 2 | sort -u | paste -sd/; }
max_mib() { col "$1" 3 | sort -g | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
files_verdict() {
  awk '{ n++; if ($6 != 1) bad++ } END { if (bad) printf "BAD %d/%d", bad, n; else print "ok" }' "$1"
}

printf -v header '%-15s %-14s %9s %5s %5s %5s %8s %-7s | %8s %5s %5s %4s | %8s %13s' \
  row scenario start-s req conn exit rss-MiB files peer-s req conn exit ratio RTTs
table=$work/table
scenarios=(first-install all-unchanged one-changed all-changed)

# Measures every scenario RUNS times over for one row and prints its lines.
measure_row() {
  local row=$1 base=$2 host=$3 rtt=$4 r s config=$work/peer-$1.cfg
  write_manifest "$www" "$base"
  write_peer_config "$base" "$work/mirror" "$config"
  for s in "${scenarios[@]}"; do : >"$work/l-$row-$s"; : >"$work/p-$row-$s"; done
  for r in $(seq "$runs"); do
    echo "  $row: run $r of $runs ..." >&2
    rm -rf "$work/run" "$work/mirror"
    for s in "${scenarios[@]}"; do
      case $s in
        one-changed) change_text "$www" "${names[$((nfiles / 2))]}" ;;
        all-changed)
          for n in "${names[@]}"; do change_text "$www" "$n"; done
          serve_zip $((1 - zip_version))
          ;;
      esac
      refresh_expected
      measure_launcher "$host" "$work/l-$row-$s"
      measure_peer "$config" "$work/mirror" "$work/p-$row-$s"
    done
  done
  for s in "${scenarios[@]}"; do
    local l=$work/l-$row-$s p=$work/p-$row-$s ls ps ratio rtts
    ls=$(col "$l" 1 | awk '$1 != "-"' | median)
    ps=$(col "$p" 1 | median)
    ratio=$(awk -v a="$ls" -v b="$ps" 'BEGIN { if (a == "-" || b <= 0) print "-"; else printf "%.2f", a / b }')
    rtts=-
    if [ "$rtt" != 0 ]; then
      rtts=$(awk -v a="$ls" -v b="$ps" -v r="$rtt" 'BEGIN { printf "%s/%.0f", (a == "-") ? "-" : sprintf("%.0f", a * 1000 / r), b * 1000 / r }')
    fi
    printf '%-15s %-14s %9s %5s %5s %5s %8s %-7s | %8s %5s %5s %4s | %8s %13s\n' \
      "$row" "$s" "$ls" "$(span "$l" 4)" "$(span "$l" 5)" "$(statuses "$l")" "$(max_mib "$l")" \
      "$(files_verdict "$l")" "$ps" "$(span "$p" 4)" "$(span "$p" 5)" "$(statuses "$p")" "$ratio" "$rtts" \
      | tee -a "$table"
  done
}

echo "nginx on 127.0.0.1:$port (http), :$tls_port (https); $runs run(s) per row"
[ ! -f "$www/files/big.zip" ] || echo "release: $nfiles files of $file_bytes bytes, a zip of $(stat -c %s "$www/files/big.zip") bytes"
[ -z "$relay_port" ] || echo "relay: ${delay_ms} ms each way (RTT ${rtt_ms} ms), ${rate_mbit} Mbit/s each direction; :$relay_port -> :$port, :$relay_tls_port -> :$tls_port"
started=$SECONDS
: >"$table"
if [ -n "$relay_port" ]; then check_relay | tee -a "$table"; fi
if want loopback-http || want loopback-https || want relay-http || want relay-https; then
  echo "$header"
  want loopback-http && measure_row loopback-http "http://127.0.0.1:$port" "127.0.0.1:$port" 0
  want loopback-https && measure_row loopback-https "https://127.0.0.1:$tls_port" "https://127.0.0.1:$tls_port" 0
  want relay-http && measure_row relay-http "http://127.0.0.1:$relay_port" "127.0.0.1:$relay_port" "$rtt_ms"
  want relay-https && measure_row relay-https "https://127.0.0.1:$relay_tls_port" "https://127.0.0.1:$relay_tls_port" "$rtt_ms"
fi

# --- 100 launchers at once ---------------------------------------------------------
if want crowd; then
  echo "Crowd: $crowd launchers at once, first install over loopback http ($nfiles files, a $crowd_zip_mb MB zip) ..."
  write_manifest "$work/crowd-www" "http://127.0.0.1:$crowd_port"
  expect "$work/crowd-www" crowd "$work/crowd-expected"
  mark; a=$marks; sa=$mark_serial
  t0=$EPOCHREALTIME
  for i in $(seq -w 1 "$crowd"); do
    spawn_launcher "$work/crowd/$i" "127.0.0.1:$crowd_port"
    crowd_pids+=("$child")
    child=""
  done
  : >"$work/crowd.samples"
  for i in $(seq -w 1 "$crowd"); do
    pid=${crowd_pids[$((10#$i - 1))]}
    wait "$pid" && status=0 || status=$?
    echo "$i $status $EPOCHREALTIME" >>"$work/crowd.samples"
  done
  crowd_pids=()
  t_end=$(awk '{ print $3 }' "$work/crowd.samples" | sort -g | tail -n 1)
  mark; b=$marks; sb=$mark_serial
  read -r creq cconn <<<"$(cost "$a" "$b" "$sa" "$sb")"
  ok=0 bad_status=0 nostamp=0 last=0 maxrss=0
  for i in $(seq -w 1 "$crowd"); do
    dir=$work/crowd/$i
    folder_ok "$dir/data/Korvane Tessup" "$work/crowd-expected.sha" && ok=$((ok + 1))
    stamp=$dir/data/Korvane\ Tessup/started.stamp
    for _ in $(seq 100); do [ -s "$stamp" ] && break; sleep 0.05; done
    if [ -s "$stamp" ]; then last=$(awk -v a="$last" '{ print ($1 > a) ? $1 : a }' "$stamp"); else nostamp=$((nostamp + 1)); fi
    rss=$(rss_kib "$dir"); [ "$rss" -gt "$maxrss" ] && maxrss=$rss
  done
  bad_status=$(awk '$2 != 0' "$work/crowd.samples" | wc -l)
  awk -v t0="$t0" -v last="$last" -v end="$t_end" -v n="$crowd" -v ok="$ok" -v bad="$bad_status" -v ns="$nostamp" \
      -v rss="$maxrss" -v req="$creq" -v conn="$cconn" -v st="$(awk '{ print $2 }' "$work/crowd.samples" | sort -u | paste -sd/)" 'BEGIN {
    printf "crowd: %d launchers: last programs started after %.2f s, last ended after %.2f s\n", n, last - t0, end - t0
    printf "crowd: exit statuses %s (%d not 0), %d of %d work folders right, %d without programs started\n", st, bad, ok, n, ns
    printf "crowd: largest peak RSS %.1f MiB; %d requests, %d connections (%.1f and %.1f per launcher)\n", rss / 1024, req, conn, req / n, conn / n
  }' | tee -a "$table"
  if [ "$bad_status" != 0 ] || [ "$ok" != "$crowd" ]; then
    first_bad=$(awk '$2 != 0 { print $1; exit }' "$work/crowd.samples")
    [ -z "$first_bad" ] || { echo "run.sh: crowd launcher $first_bad, last lines:" >&2; tail -n 5 "$work/crowd/$first_bad/out.txt" >&2; }
  fi
fi
echo "The whole run took $((SECONDS - started)) s."

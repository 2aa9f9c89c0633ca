#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not installed yet.
# Quiet, and quick when everything is present. Usage: install-deps.sh [test|demo|fuzz|bench]
# (bench: what the tests need plus the benchmarks' peers and corpora)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libbz2-dev liblzma-dev libwavpack-dev libssl-dev
  libbrotli-dev libzstd-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick x11-utils
  zlib1g-dev 7zip nginx curl strace
  zip unzip libarchive-tools python3 wavpack bzip2 openssl
  apache2 apache2-utils lighttpd squid brotli zstd
  tinyproxy dante-server microsocks
)
demo_packages=(python3 zip)
# The fuzz targets: clang with libFuzzer, and zlib as the differential peer.
fuzz_packages=(clang-14 libclang-rt-14-dev zlib1g-dev)
test_packages+=("${fuzz_packages[@]}")
bench_packages=(libdeflate-dev golang-src time)

case "${1:-test}" in
  test) packages+=("${test_packages[@]}") ;;
  demo) packages+=("${demo_packages[@]}") ;;
  fuzz) packages+=("${fuzz_packages[@]}") ;;
  bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 [test|demo|fuzz|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

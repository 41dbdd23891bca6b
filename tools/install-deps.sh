#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need;
# with --windows also the Windows cross-build and Wine, which run its tests.
# Idempotent: does nothing when all packages are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libfltk1.3-dev fluid libjpeg62-turbo-dev
  libcpp-httplib-dev
  nginx-light tinyproxy python3-pyftpdlib python3 curl openssl time
  xvfb xdotool
)
if [ "${1:-}" = "--windows" ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools googletest
    wine wine64
    imagemagick  # the screenshot of the status window
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The distribution's nginx service is not used: tests start their own instances.
$sudo systemctl disable --now nginx >/dev/null 2>&1 || true

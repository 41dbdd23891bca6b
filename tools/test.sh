#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors, runs every test,
# builds again with ASan and UBSan and runs the tests again, and once more with ThreadSanitizer;
# cross-builds the Windows program and runs its tests under Wine (window tests on a virtual X
# display) and the end-to-end cases of vtLoader.exe under Wine; then builds every fuzz target and runs each for a short bounded time on its seed
# corpus. Benchmarks are built (tools/bench.sh runs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${VT_FUZZ_SECONDS:-10}"

bash tools/install-deps.sh

step() { printf '\n=== %s ===\n' "$*"; }

build() {  # build DIR COMPILER-FLAGS...
  local dir="$1"; shift
  # The optimisation of the shipped build (tools/demo.sh, the README's deployment: Release), with
  # debug information kept for the stacks of failures.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "release build"
build build/release
step "release tests"
# The Wine end-to-end cases run after the Windows build (below).
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300 -LE wine

step "ASan + UBSan build"
build build/sanitize -DVT_SANITIZE=ON -DVT_BENCH=OFF
step "ASan + UBSan tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 600

step "ThreadSanitizer build"
build build/tsan -DVT_TSAN=ON -DVT_BENCH=OFF
step "ThreadSanitizer tests"
# A reported race fails the test that raced (halt_on_error), with both stacks in its output.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp" \
  ctest --test-dir build/tsan --output-on-failure -j 8 --timeout 600

step "Windows build"
# A fresh Wine prefix under the build folder: the build makes it.
windows_prefix="$root/build/windows/wineprefix"
rm -rf "$windows_prefix"
bash tools/build-windows.sh build/windows
step "Windows tests (Wine)"
# The prefix's server, started headless by the build, goes; the tests start it on the display.
WINEPREFIX="$windows_prefix" wineserver -k 2>/dev/null || true
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300 || status=$?
WINEPREFIX="$windows_prefix" wineserver -k 2>/dev/null || true
[ "$status" -eq 0 ]

step "Windows end to end (vtLoader.exe under Wine against the Linux peer)"
# The release build gains the end-to-end binary once it knows the Windows build; it starts its
# own virtual display and Wine server.
cmake -S . -B build/release -DVT_WINDOWS_BUILD_DIR="$root/build/windows" >/dev/null
cmake --build build/release -j "$jobs" --target wine_tests
ctest --test-dir build/release -L wine --output-on-failure --timeout 300

step "fuzz targets"
bash tools/fuzz.sh "$fuzz_seconds"
echo "all tests, sanitizer runs and fuzz runs passed"

#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors, runs every test,
# builds again with ASan and UBSan and runs the tests again, and once more with ThreadSanitizer, then
# builds every fuzz target and runs each for a short bounded time on its seed corpus. Benchmarks are
# built (tools/bench.sh runs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${VT_FUZZ_SECONDS:-10}"

bash tools/install-deps.sh

step() { printf '\n=== %s ===\n' "$*"; }

build() {  # build DIR COMPILER-FLAGS...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "release build"
build build/release
step "release tests"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

step "ASan + UBSan build"
build build/sanitize -DVT_SANITIZE=ON -DVT_BENCH=OFF
step "ASan + UBSan tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 600

step "ThreadSanitizer build"
build build/tsan -DVT_TSAN=ON -DVT_BENCH=OFF
step "ThreadSanitizer tests"
# A reported race fails the test that raced (halt_on_error), with both stacks in its output.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j 8 --timeout 600

step "fuzz targets"
bash tools/fuzz.sh "$fuzz_seconds"
echo "all tests, sanitizer runs and fuzz runs passed"

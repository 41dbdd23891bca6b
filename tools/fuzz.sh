#!/usr/bin/env bash
# Runs fuzz targets for a bounded time each: tools/fuzz.sh SECONDS [JOBS [NAME...]]
# Builds build/fuzz (clang, ASan + UBSan), then runs every fuzz_* target (or only the NAMEs
# given) on a copy of its seed corpus fuzz/corpus/<name>/, JOBS at a time (default 1), and
# prints each run's executions and coverage. Fails with the end of the log of a failed run; the
# input that failed is kept in build/fuzz/failed/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:?usage: tools/fuzz.sh SECONDS [JOBS [NAME...]]}"
jobs="${2:-1}"
shift $(( $# < 2 ? $# : 2 ))

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVT_FUZZ=ON -DVT_TESTS=OFF -DVT_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] && names+=("$(basename "${target#build/fuzz/fuzz/fuzz_}")")
  done
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fuzz_one NAME: one bounded run; its log is kept in $work/NAME.log.
fuzz_one() {
  local name="$1" corpus="$work/$1" log="$work/$1.log"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  mkdir -p "$root/build/fuzz/failed"
  if "$root/build/fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$root/build/fuzz/failed/$name-" "$corpus" >"$log" 2>&1; then
    local execs cov
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1)"
    echo "fuzz $name: ${seconds}s, $execs executions, $cov"
  else
    tail -60 "$log"
    echo "fuzz target $name failed: its input is in build/fuzz/failed/ (rerun: build/fuzz/fuzz/fuzz_$name FILE)"
    return 1
  fi
}
export -f fuzz_one
export root work seconds

printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}
echo "all fuzz runs passed"

#!/usr/bin/env bash
# Builds and runs every benchmark; each prints the project's figure beside its reference.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)"
shopt -s nullglob
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b") ==="
  "$b" "$@"
done
for s in bench/*.sh; do
  echo "=== $(basename "$s") ==="
  bash "$s" "$@"
done

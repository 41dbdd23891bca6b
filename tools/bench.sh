#!/usr/bin/env bash
# Builds and runs every benchmark; each prints the project's figure beside its reference. A row
# that stands for a target reports the counters "figure" and "target" (met when figure <= target);
# a row with several targets reports "figure NAME" and "target NAME" for each. They are gathered
# from this one run into a table at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
shopt -s nullglob
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b") ==="
  "$b" --benchmark_out="$results/$(basename "$b").json" --benchmark_out_format=json "$@"
done
for s in bench/*.sh; do
  echo "=== $(basename "$s") ==="
  bash "$s" "$@"
done
python3 - "$results"/*.json <<'PY'
import json, sys
rows = []
for path in sys.argv[1:]:
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        continue
    for b in report.get("benchmarks", []):
        name = b["name"].split("/")[0]
        if b.get("error_occurred"):
            rows.append((name, None, None, b.get("error_message", "")))
        else:
            label = b.get("label", "")
            for key in sorted(k for k in b if k.startswith("figure") and "target" + k[6:] in b):
                what = (label + "; " if label and key != "figure" else label) + key[7:]
                rows.append((name + (" (" + what + ")" if what else ""), b[key], b["target" + key[6:]], ""))
if rows:
    width = max(len(r[0]) for r in rows)
    print()
    print("%-*s  %10s  %8s  %s" % (width, "measure", "figure", "target", "met"))
    for measure, figure, target, error in rows:
        if figure is None:
            print("%-*s  %10s  %8s  error: %s" % (width, measure, "-", "-", error))
        else:
            print("%-*s  %10.3f  %8.3f  %s" % (width, measure, figure, target, "met" if figure <= target else "not met"))
PY

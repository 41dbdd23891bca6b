#!/usr/bin/env bash
# Runs a test program RUNS times, PARALLEL at a time, each run a process of its own, and fails
# unless every run ended with status 0: an abnormal end after the tests passed (a crash in the
# exit handlers) fails it too. Prints the count of clean runs and the output of the others.
# Usage: repeat_runs.sh RUNS PARALLEL PROGRAM [ARGUMENT...]
set -uo pipefail
runs="$1"
parallel="$2"
shift 2
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for i in $(seq 1 "$runs"); do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  ( "$@" >"$out/$i.log" 2>&1; echo "$?" >"$out/$i.status" ) &
done
wait

clean=0
for i in $(seq 1 "$runs"); do
  status="$(cat "$out/$i.status" 2>/dev/null || echo none)"
  if [ "$status" = 0 ]; then
    clean=$((clean + 1))
  else
    echo "run $i ended with status $status:"
    tail -n 60 "$out/$i.log"
  fi
done
echo "$clean of $runs runs ended cleanly: $*"
[ "$clean" -eq "$runs" ]

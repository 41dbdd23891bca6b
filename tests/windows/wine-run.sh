#!/bin/sh
# Runs a Windows test program under Wine. Now and then Wine's launcher ends at once, before the
# program runs, with nothing printed; a test program always prints its banner, so a run that
# failed without it is started once more, and says so.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  wine "$@" >"$out" 2>&1
  status=$?
  if [ "$status" -eq 0 ] || grep -q '^\[==========\]' "$out" || [ "$attempt" -eq 2 ]; then
    cat "$out"
    exit "$status"
  fi
  echo "wine ended with status $status before the test program ran; starting it again" >&2
  cat "$out" >&2
done

#!/usr/bin/env bash
# Demo of one loader run without a display: builds vtLoader and vtPeer (Release) when needed,
# starts vtPeer on 127.0.0.1 as the application server, prepares a temporary installation with
# vtLoader, its vtCFG.ini and two stand-in programs (the business system and the updater
# vtExec.exe, shell scripts that record how they were started), runs vtLoader once with one
# library to update, prints what the console showed, the log, the change list for the updater
# and what was started, and stops vtPeer. Needs the packages of tools/install-deps.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/demo"

bash "$root/tools/install-deps.sh"

if [ ! -f "$build/build.ninja" ]; then
  echo "=== building vtLoader and vtPeer in $build (the first time takes a few minutes) ==="
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF -DVT_BENCH=OFF >/dev/null
fi
# Ninja shows each step as [done/total]; an up-to-date build prints "ninja: no work to do."
# CMAKE_BUILD_PARALLEL_LEVEL, when set, chooses the number of jobs; else every core.
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vtLoader vtPeer

work="$(mktemp -d)"
peer_pid=""
cleanup() {
  if [ -n "$peer_pid" ]; then kill "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

app="$work/app"
mkdir -p "$app" "$work/repositorio"
guid="{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}"
# Windows form of the update location: Z:\ is the root.
repositorio="Z:$(printf '%s' "$work/repositorio" | tr '/' '\\')\\"
repositorio_cenario="$(printf '%s' "$repositorio" | sed 's/\\/\\\\/g')"

# The application server: login accepted, two requirement records for system 7: a library that
# is not installed yet (action 1, update) and an old library to remove that is already gone
# (action 3), 16-field layout.
cat >"$work/peer.ini" <<EOF
[server]
guid = $guid
login.code = 3
alias = BASEDEMO
versionada = false
requisitos.5 = 7;1;relatorios.dll;;modulos\\\\;12;1;${repositorio_cenario};;;0;;;S;N;N\\r\\n7;2;antigo.dll;;;3;3;;;;0;;;S;N;N\\r\\n
log = Servidor de demonstração: 2 requisitos para o sistema 7
balanceadores.v2 =
EOF

"$build/peer/vtPeer" --scenario "$work/peer.ini" --trace "$work/peer.trace" >"$work/peer.out" 2>&1 &
peer_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/peer.out" ] && break
  sleep 0.1
done
port="$(head -n 1 "$work/peer.out")"
case "$port" in
  ''|*[!0-9]*) echo "vtPeer did not start:"; cat "$work/peer.out"; exit 1 ;;
esac
echo "vtPeer listens on 127.0.0.1:$port"

cp "$build/loader/vtLoader" "$app/vtLoader"
printf '[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=1\r\n\r\n[Servidor]\r\nGUIDServidor=%s\r\nenderecoIP=127.0.0.1:%s\r\n' \
  "$guid" "$port" >"$app/vtCFG.ini"
# The stand-ins run detached from the loader, so they write to a file.
for program in VTLOADERAPP.exe vtExec.exe; do
  cat >"$app/$program" <<'EOF'
#!/bin/sh
out="$(dirname "$0")/iniciados.txt"
{ printf '%s started with:' "$(basename "$0")"; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >>"$out"
EOF
  chmod 755 "$app/$program"
done

echo
echo "=== vtLoader /check --empresa=1 (no display: console view) ==="
(cd "$app" && env -u DISPLAY ./vtLoader /check --empresa=1) || echo "(vtLoader ended with status $?)"

for _ in $(seq 1 50); do
  [ -s "$app/iniciados.txt" ] && break
  sleep 0.1
done

echo
echo "=== log/vtVerify.log ==="
iconv -f WINDOWS-1252 -t UTF-8 "$app/log/vtVerify.log"
echo
echo "=== log/vtVerify.lcm (change list for the updater) ==="
if [ -f "$app/log/vtVerify.lcm" ]; then iconv -f WINDOWS-1252 -t UTF-8 "$app/log/vtVerify.lcm"; else echo "(none)"; fi
echo
echo "=== started ==="
if [ -s "$app/iniciados.txt" ]; then cat "$app/iniciados.txt"; else echo "(nothing was started)"; fi
echo
echo "stopping vtPeer"

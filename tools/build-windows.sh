#!/usr/bin/env bash
# Builds the 64-bit Windows loader, vtLoader.exe (stripped, its debug information beside it in
# vtLoader.exe.debug), and its tests with mingw-w64, installing what is missing, and prints the
# program's path. Usage: tools/build-windows.sh [build folder, default build/windows]; the build
# runs CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set, else one per core.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
dir="${1:-build/windows}"

bash tools/install-deps.sh --windows

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "$(cd "$dir" && pwd)/loader/vtLoader.exe"

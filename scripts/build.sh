#!/usr/bin/env bash
# Configures and builds one build tree with Ninja; prints the tree's folder last.
# Usage: scripts/build.sh [--sanitize] [ninja targets...]
#   --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build/asan/
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVIK_WERROR=ON -DDORVIK_BUILD_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build_dir=build/asan
  cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORVIK_WERROR=ON -DDORVIK_BUILD_TESTS=ON -DDORVIK_SANITIZE=ON)
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done

cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "${DORVIK_JOBS:-2}" "${targets[@]}" >&2
echo "$build_dir"

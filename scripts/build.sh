#!/usr/bin/env bash
# Configures and builds one build tree with Ninja.
# Usage: scripts/build.sh [--sanitize] [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVIK_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build_dir=build/asan
  cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORVIK_WERROR=ON -DDORVIK_SANITIZE=ON)
fi
jobs=${DORVIK_JOBS:-2}

cmake -S . -B "$build_dir" "${cmake_args[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$jobs"
echo "$build_dir"

#!/usr/bin/env bash
# Configures and builds one build tree with Ninja; prints the tree's folder last.
# Usage: scripts/build.sh [--sanitize|--tsan] [ninja targets...]
#   --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build/asan/
#   --tsan       ThreadSanitizer build in build/tsan/; without targets it builds only the
#                tests labelled "threads" (and what they need), since only those run there
# DORVIK_BUILD_DIR puts the tree elsewhere; DORVIK_JOBS sets the parallel jobs (2).
set -euo pipefail
cd "$(dirname "$0")/.."

# ccache hits across clones in other folders (CI builds a fresh clone each time).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

mode=normal
case "${1:-}" in
  --sanitize) mode=asan; shift ;;
  --tsan) mode=tsan; shift ;;
esac

common=(-G Ninja -DDORVIK_WERROR=ON -DDORVIK_BUILD_TESTS=ON)
case "$mode" in
  normal)
    build_dir=build
    cmake_args=("${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVIK_SANITIZE=OFF -DDORVIK_BUILD_BENCH=ON) ;;
  asan)
    build_dir=build/asan
    cmake_args=("${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DDORVIK_SANITIZE=address -DDORVIK_BUILD_BENCH=OFF) ;;
  tsan)
    build_dir=build/tsan
    cmake_args=("${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DDORVIK_SANITIZE=thread -DDORVIK_BUILD_BENCH=OFF) ;;
esac
build_dir=${DORVIK_BUILD_DIR:-$build_dir}

cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null

targets=()
for t in "$@"; do targets+=(--target "$t"); done
if [ "$mode" = tsan ] && [ $# -eq 0 ]; then
  # Tests are named after their executable target (tests/CMakeLists.txt, dorvik_add_test).
  mapfile -t execs < <(ctest --test-dir "$build_dir" -N -L threads --show-only=json-v1 2>/dev/null |
    python3 -c 'import json, sys; print("\n".join(t["name"] for t in json.load(sys.stdin)["tests"]))')
  [ ${#execs[@]} -gt 0 ] || { echo "build: no test is labelled 'threads'" >&2; exit 1; }
  for t in "${execs[@]}"; do targets+=(--target "$t"); done
fi

cmake --build "$build_dir" -j "${DORVIK_JOBS:-2}" "${targets[@]}" >&2
echo "$build_dir"

#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them, printing their tables.
# Usage: bench/run.sh [name-filter]   e.g. bench/run.sh port_exchange
# Arguments after "--" go to each benchmark (bench/run.sh -- --requests 50).
# The build tree is build/ (DORVIK_BUILD_DIR puts it elsewhere). Benchmarks are never part
# of CTest; see bench/README.md for what each one measures and how to read it.
set -euo pipefail
cd "$(dirname "$0")/.."

filter=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then filter=$1; shift; fi
[ "${1:-}" = "--" ] && shift

scripts/install-deps.sh build test bench
build_dir=$(scripts/build.sh benchmarks | tail -n 1)
export DORVIK_BUILD_DIR=$build_dir

status=0
while IFS= read -r cmd; do
  [ -n "$cmd" ] || continue
  name=$(basename "$cmd")
  [ -z "$filter" ] || [[ "$name" == *"$filter"* ]] || continue
  echo "=== $name"
  if ! "$cmd" "$@"; then
    echo "=== $name FAILED" >&2
    status=1
  fi
  echo
done < "$build_dir/bench/benchmarks.txt"
exit $status

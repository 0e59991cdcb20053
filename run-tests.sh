#!/usr/bin/env bash
# Builds Dorvik and runs the whole test suite.
#   ./run-tests.sh              normal build in build/
#   ./run-tests.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build/asan/
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh build test
build_dir=$(scripts/build.sh "$@" | tail -n 1)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j 2

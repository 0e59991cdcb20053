#!/usr/bin/env bash
# Builds Dorvik and runs the test suite.
#   ./run-tests.sh              normal build in build/, the whole suite
#   ./run-tests.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build/asan/, the whole suite
#   ./run-tests.sh --tsan       ThreadSanitizer build in build/tsan/, only the tests labelled
#                               "threads" (tests/integration/CMakeLists.txt)
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh build test package
build_dir=$(scripts/build.sh "$@" | tail -n 1)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest_args=()
if [ "${1:-}" = "--tsan" ]; then
  # Qt and the system libraries are not instrumented: calls they make into the sanitizer's
  # interceptors are not checked (ignore_noninstrumented_modules), and tests/tsan.supp lists
  # the remaining reports that lie wholly inside them. Any report fails the test.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:halt_on_error=1:exitcode=66}
  ctest_args=(-L threads)
fi
ctest --test-dir "$build_dir" --output-on-failure -j 2 "${ctest_args[@]}"

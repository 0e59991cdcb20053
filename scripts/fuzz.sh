#!/usr/bin/env bash
# Builds the libFuzzer targets (a clang tree of the core and fuzz/ only, in build/fuzz/) and
# runs each for a bounded time.
# Usage: scripts/fuzz.sh [--build-only] [--fast] [SECONDS_PER_TARGET] [TARGET...]
#   --fast               fuzz in a tree without the address sanitizer (build/fuzz-fast/,
#                        several times the executions per second), then replay every kept
#                        input in the address-sanitized tree; for long campaigns
#   SECONDS_PER_TARGET   default 60; CI runs a short pass, long campaigns give hours
#   TARGET               default: every target in fuzz/CMakeLists.txt
# Each target starts from its checked-in seeds (fuzz/corpus/<target>/, plus the project's own
# templates and fixture project for the XML loaders) and keeps what it finds in
# build/fuzz/corpus/<target>/; a crashing input is saved as build/fuzz/artifacts/<target>-*.
# Prints the executions per target; exits non-zero when any target failed.
# DORVIK_FUZZ_JOBS runs that many targets at once (1).
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0 fast=0
while :; do
  case "${1:-}" in
    --build-only) build_only=1; shift ;;
    --fast) fast=1; shift ;;
    *) break ;;
  esac
done
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi

scripts/install-deps.sh build test
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
tree=build/fuzz
fast_tree=build/fuzz-fast
configure() { # TREE FAST
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$1" -G Ninja -DDORVIK_FUZZ=ON -DDORVIK_FUZZ_FAST="$2" \
    -DDORVIK_WERROR=ON -DDORVIK_BUILD_TESTS=OFF -DDORVIK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -gline-tables-only" >/dev/null
}
configure "$tree" OFF
[ "$fast" = 1 ] && configure "$fast_tree" ON

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -n '/^set(dorvik_fuzz_targets/,/^)/{/^  fuzz_/s/^  //p}' fuzz/CMakeLists.txt)
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "$t"); done
cmake --build "$tree" -j "${DORVIK_JOBS:-2}" "${build_targets[@]}" >&2
[ "$fast" = 1 ] && cmake --build "$fast_tree" -j "${DORVIK_JOBS:-2}" "${build_targets[@]}" >&2
[ "$build_only" = 1 ] && exit 0

# Seeds beyond fuzz/corpus/<target>: real files of the formats the loaders read.
extra_seeds() {
  case "$1" in
    fuzz_template_xml) echo resources/templates ;;
    fuzz_project_xml) echo tests/fixtures ;;
  esac
}

run_one() {
  local t=$1 work=$tree/corpus/$1 log=$tree/logs/$1.log bin=$tree/fuzz/$1
  [ "$fast" = 1 ] && bin=$fast_tree/fuzz/$1
  mkdir -p "$work" "$tree/artifacts" "$tree/logs"
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # shellcheck disable=SC2046
  if ! "$bin" "$work" "fuzz/corpus/$t" $(extra_seeds "$t") "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$tree/artifacts/$t-" >"$log" 2>&1; then
    printf '%-26s FAILED, see %s\n' "$t" "$log"
    grep -m5 -E 'ERROR|property failed|Test unit written' "$log" >&2 || true
    return 1
  fi
  local execs kept
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$fast" = 1 ]; then
    # What the fast run kept, each input once more with the address sanitizer.
    kept=$(find "$work" -type f | wc -l)
    if ! "$tree/fuzz/$t" "$work" -runs=0 -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$tree/artifacts/$t-" >"$log.replay" 2>&1; then
      printf '%-26s FAILED in the address-sanitized replay, see %s\n' "$t" "$log.replay"
      grep -m5 -E 'ERROR|property failed|Test unit written' "$log.replay" >&2 || true
      return 1
    fi
    printf '%-26s %12s execs  ok; %s kept inputs replayed with the address sanitizer\n' "$t" "$execs" "$kept"
  else
    printf '%-26s %12s execs  ok\n' "$t" "$execs"
  fi
}

export -f run_one extra_seeds
export tree fast_tree fast seconds
failed=0
printf '%s\n' "${targets[@]}" | xargs -P "${DORVIK_FUZZ_JOBS:-1}" -I{} bash -c 'run_one {}' || failed=1
exit $failed

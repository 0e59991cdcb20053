#!/usr/bin/env bash
# Kills the program's writers with SIGKILL many times at random moments and checks the file
# after each kill: the long runs of the crash tests, which run 10-30 kills each in CTest.
#  - every file writer (ini files, projects list, project, port map, options): the file loads
#    and holds the old or the new content, never a mix or nothing;
#  - the sensor database writer: the file opens whole and holds every row reported committed.
# Usage: scripts/crash-loop.sh [KILLS]   (kills per writer, 30 or more, default 500; builds the
# tests first)
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-500}
# The tests fall back to their short counts on a count they cannot read, and a few kills
# may all find the same content (each writer must show both): refuse those counts here.
if ! [[ $kills =~ ^[0-9]{1,7}$ ]] || ((10#$kills < 30)); then
  echo "crash-loop.sh: KILLS must be a whole number from 30 to 9999999, not '$kills'" >&2
  exit 2
fi
tree=$(scripts/build.sh tst_crashsafety tst_sensordb)
export DORVIK_CRASH_KILLS=$kills QT_QPA_PLATFORM=offscreen
"$tree/tests/tst_crashsafety"
"$tree/tests/tst_sensordb" killedWhileWriting

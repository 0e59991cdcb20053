#!/usr/bin/env bash
# Kills the program's writers with SIGKILL many times at random moments and checks the file
# after each kill: the long runs of the crash tests, which run 10-30 kills each in CTest.
#  - every file writer (ini files, projects list, project, port map, options): the file loads
#    and holds the old or the new content, never a mix or nothing;
#  - the sensor database writer: the file opens whole and holds every row reported committed.
# Usage: scripts/crash-loop.sh [KILLS]   (kills per writer, default 500; builds the tests first)
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-500}
scripts/build.sh tst_crashsafety tst_sensordb >/dev/null
export DORVIK_CRASH_KILLS=$kills QT_QPA_PLATFORM=offscreen
build/tests/tst_crashsafety
build/tests/tst_sensordb killedWhileWriting

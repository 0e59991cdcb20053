#!/usr/bin/env bash
# Kills the sensor database writer with SIGKILL many times at random moments and checks the
# file after each kill (integrity, every row reported committed present): the long run of
# the test tst_sensordb runs ten times.
# Usage: scripts/sensor-crash-loop.sh [KILLS]   (default 500; builds the test first)
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-500}
scripts/build.sh tst_sensordb >/dev/null
DORVIK_SENSOR_KILLS=$kills QT_QPA_PLATFORM=offscreen build/tests/tst_sensordb killedWhileWriting

#!/usr/bin/env bash
# Builds Dorvik and runs its main job. The live demo with simulated devices is not
# built yet; for now this builds the program and prints its version.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh build
scripts/build.sh dorvik >/dev/null
exec build/bin/dorvik --version

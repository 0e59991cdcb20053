#!/usr/bin/env bash
# Installs the Debian packages a step needs, skipping those already present.
# Usage: scripts/install-deps.sh build|test|demo|bench|package ...
# apt-get update runs at most once, and only when something is missing.
set -euo pipefail

build_pkgs=(cmake g++ ninja-build pkg-config ccache qt6-base-dev libqt6opengl6-dev qt6-charts-dev
            libgl-dev libpugixml-dev nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev libssl-dev
            libpq-dev libmosquitto-dev)
test_pkgs=(socat libmodbus-dev mbpoll python3-pymodbus python3-serial sqlite3 curl prometheus
           clang-14 libclang-rt-14-dev postgresql postgresql-client mosquitto mosquitto-clients openssl)
demo_pkgs=(socat xvfb xauth imagemagick)
bench_pkgs=(wrk hyperfine sqlite3)
# Building and checking the Debian package (manual pages, icons, lintian, the desktop entry).
package_pkgs=(help2man librsvg2-bin dpkg-dev fakeroot file lintian desktop-file-utils man-db)

wanted=()
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build_pkgs[@]}") ;;
    test)  wanted+=("${test_pkgs[@]}") ;;
    demo)  wanted+=("${demo_pkgs[@]}") ;;
    bench) wanted+=("${bench_pkgs[@]}") ;;
    package) wanted+=("${package_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as a user of the package would:
# its control data and contents, lintian (no errors), the desktop entry, the systemd unit,
# both manual pages, and the installed headless program polling a simulated device.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/dorvik-package.XXXXXX")
sim_pid=
dorvik_pid=
cleanup() {
  for pid in $dorvik_pid $sim_pid; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(ls "$tmp"/out/dorvik_*_*.deb)
[[ $(basename "$deb") =~ ^dorvik_[0-9.]+_[a-z0-9]+\.deb$ ]] || fail "unexpected package name $deb"
dpkg-deb --info "$deb"
info=$(dpkg-deb --info "$deb")
grep -q '^ Package: dorvik$' <<<"$info" || fail "no package name"
grep -q '^ Depends: .*libqt6core6' <<<"$info" || fail "dependencies were not computed"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in ./usr/bin/dorvik ./usr/bin/dorvik-sim ./usr/share/applications/dorvik.desktop \
  ./usr/share/icons/hicolor/scalable/apps/dorvik.svg ./usr/share/icons/hicolor/48x48/apps/dorvik.png \
  ./usr/share/man/man1/dorvik.1.gz ./usr/share/man/man1/dorvik-sim.1.gz \
  ./lib/systemd/system/dorvik-headless@.service ./usr/share/doc/dorvik/copyright \
  ./usr/share/doc/dorvik/examples/dorvik-headless.conf.example; do
  grep -qxF "$f" <<<"$contents" || fail "$f is not in the package"
done

step "lintian"
lintian --fail-on error "$deb" || fail "lintian found errors"

root="$tmp/root"
dpkg-deb -x "$deb" "$root"

step "desktop entry"
desktop-file-validate "$root/usr/share/applications/dorvik.desktop" || fail "desktop entry"

step "systemd unit"
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, pointed at the unpacked program; any remark fails the check.
  unit="$tmp/dorvik-headless@check.service"
  sed "s#/usr/bin/dorvik#$root/usr/bin/dorvik#" "$root/lib/systemd/system/dorvik-headless@.service" >"$unit"
  remarks=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze: $remarks"
  [ -z "$remarks" ] || fail "systemd-analyze: $remarks"
else
  echo "skipped: systemd-analyze is not installed here"
fi

step "manual pages"
MANPAGER=cat MANWIDTH=80 man -l "$root/usr/share/man/man1/dorvik.1.gz" | grep -q -- '--headless' || fail "dorvik(1)"
MANPAGER=cat MANWIDTH=80 man -l "$root/usr/share/man/man1/dorvik-sim.1.gz" | grep -q -- '--serial' || fail "dorvik-sim(1)"
"$root/usr/bin/dorvik" --version | grep -Eq '^dorvik [0-9]+\.[0-9]+\.[0-9]+' || fail "dorvik --version"

step "installed headless program against the simulator"
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
link="$tmp/ttySIM0"
"$root/usr/bin/dorvik-sim" --serial "$link" --device 1:T240_X4 >"$tmp/sim.out" 2>"$tmp/sim.log" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^serial .* ready' "$tmp/sim.out" && break
  sleep 0.1
done
grep -q '^serial .* ready' "$tmp/sim.out" || { cat "$tmp/sim.log"; fail "dorvik-sim did not start"; }
cat >"$tmp/project.xml" <<XML
<?xml version="1.0"?>
<project>
  <title>package</title>
  <timestamp>13.12.2026 08:00:00</timestamp>
  <lines>
    <line enabled="1" type="3" com="7" baudrate="115200" format="8N1">
      <device enabled="1" name="T240-X4" addr="1" freq="500" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>
    </line>
  </lines>
</project>
XML
cd "$tmp" # the project is named relative to the working folder, as a service's would be
"$root/usr/bin/dorvik" --headless --project project.xml --port "COM7=$link" --summary 1 \
  --http-port 0 --http-listen 127.0.0.1 2>"$tmp/dorvik.log" &
dorvik_pid=$!
good=0
for _ in $(seq 150); do
  good=$(grep -Eo 'polled tags: [0-9]+ good' "$tmp/dorvik.log" | grep -Eo '[0-9]+' | sort -n | tail -n 1 || true)
  [ "${good:-0}" -gt 0 ] && break
  kill -0 "$dorvik_pid" 2>/dev/null || break
  sleep 0.1
done
[ "${good:-0}" -gt 0 ] || { cat "$tmp/dorvik.log"; fail "no tag reached good quality"; }
start=$(date +%s%N)
kill -TERM "$dorvik_pid"
status=0
wait "$dorvik_pid" || status=$?
dorvik_pid=
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
cat "$tmp/dorvik.log"
[ "$status" -eq 0 ] || fail "dorvik exited with $status on SIGTERM"
[ "$elapsed_ms" -lt 1000 ] || fail "dorvik took $elapsed_ms ms to stop on SIGTERM"
echo "check-package: $(basename "$deb") is good ($good tags good; stopped in $elapsed_ms ms)"

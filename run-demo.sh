#!/usr/bin/env bash
# The live demo: simulated devices of all five types, three on a serial line (a
# pseudo-terminal made by dorvik-sim) and two behind a simulated Ethernet converter on
# 127.0.0.2, polled by the desktop program when there is a display, else by
# `dorvik --headless`, which prints a summary of the tag qualities every 2 seconds.
# Everything lives in a temporary folder that is removed at the end.
#
# Stops with Ctrl-C, or by itself after DORVIK_DEMO_SECONDS seconds when that is set
# (10 seconds by default when CI is set). The simulator is stopped either way.
set -euo pipefail
cd "$(dirname "$0")"

seconds=${DORVIK_DEMO_SECONDS:-}
if [ -z "$seconds" ] && [ -n "${CI:-}" ]; then seconds=10; fi
case "$seconds" in
  '' | *[!0-9]*) [ -z "$seconds" ] || { echo "run-demo: DORVIK_DEMO_SECONDS must be a number of seconds" >&2; exit 2; } ;;
esac

scripts/install-deps.sh build demo
bin="$(scripts/build.sh dorvik dorvik-sim | tail -n 1)/bin"

data=$(mktemp -d "${TMPDIR:-/tmp}/dorvik-demo.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

com=7
link="$data/ttySIM0"
# A UDP port that nothing else holds: dorvik-sim refuses to start on a taken one.
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  "$bin/dorvik-sim" --serial "$link" --udp "127.0.0.2:$port" \
    --device 1:Q500_GW_200 --device 2:T240_X4 --device 3:T340_RZ_0010 \
    --device 4:Q500_GW_131 --device 5:T340_RZ_1020 \
    >"$data/sim.out" 2>"$data/sim.log" &
  sim_pid=$!
  for _ in $(seq 50); do
    grep -q '^udp .* ready' "$data/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^udp .* ready' "$data/sim.out" && break
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
done
if [ -z "$sim_pid" ]; then
  echo "run-demo: dorvik-sim did not start:" >&2
  cat "$data/sim.log" >&2
  exit 1
fi
cat "$data/sim.out"

# The converters show zones 1-8 and relays 1-4, as an operator would have chosen them.
q500() {
  for z in 1 2 3 4 5 6 7 8; do
    printf '        <tag id="%s" reg="%s" name="Значение зоны #%s" regular="1" regtype="3" valtype="24" order="21" segsize="1" offset="0" datasize="2" datatype="2" read="3"/>\n' $((29999 + z)) $((29999 + z)) "$z"
    printf '        <tag id="%s" reg="%s" name="Состояние зоны #%s" regular="1" regtype="3" valtype="2" order="21" segsize="1" offset="0" datasize="2" datatype="2" read="3" write="6"/>\n' $((39999 + z)) $((39999 + z)) "$z"
  done
  for r in 1 2 3 4; do
    printf '        <tag id="%s" reg="%s" name="Реле #%s" regtype="1" valtype="8" order="21" segsize="1" offset="0" datasize="1" datatype="17" read="1" write="5" hint="Выход %s"/>\n' $((9999 + r)) $((9999 + r)) "$r" "$r"
  done
}
mkdir -p "$data/projects/demo"
project="$data/projects/demo/demo.xml"
cat >"$project" <<EOF
<?xml version="1.0"?>
<project>
  <title>demo</title>
  <timestamp>$(date '+%d.%m.%Y %H:%M:%S')</timestamp>
  <lines>
    <line enabled="1" type="3" com="$com" baudrate="115200" format="8N1">
      <device enabled="1" name="Q500-GW v2.00" addr="1" freq="1000" events="1" guid="BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2">
$(q500)
      </device>
      <device enabled="1" name="T240-X4" addr="2" freq="1000" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>
      <device enabled="1" name="T340-RZ-0010" addr="3" freq="1000" events="0" guid="196FEE07-7EE4-45F6-BF1E-E50BDA7550F9"/>
    </line>
    <line enabled="1" type="3" host="127.0.0.2" port="$port" timeout="300">
      <device enabled="1" name="Q500-GW v1.31" addr="4" freq="1000" events="1" guid="05989BA5-8860-4842-984A-6A95F8A1C835">
$(q500)
      </device>
      <device enabled="1" name="T340-RZ-1020" addr="5" freq="1000" events="0" guid="6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"/>
    </line>
  </lines>
</project>
EOF

echo "run-demo: project $project: COM$com on $link (Q500-GW 2.00, T240-X4, T340-RZ-0010)," \
  "Ethernet 127.0.0.2:$port (Q500-GW 1.31, T340-RZ-1020)"
# With a display the desktop program opens the project and starts polling; without one
# (or under CI) the headless program polls it and prints a summary every 2 seconds. Data and
# configuration folders are the temporary folder, so the user's own stay untouched. The
# command server answers on 127.0.0.1:36360 only.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  run=("$bin/dorvik" --project "$project" --port "COM$com=$link" --start --http-listen 127.0.0.1)
else
  run=("$bin/dorvik" --headless --project "$project" --port "COM$com=$link" --summary 2 --http-listen 127.0.0.1)
fi
export XDG_DATA_HOME="$data/data" XDG_CONFIG_HOME="$data/config"
if [ -n "$seconds" ]; then
  echo "run-demo: stopping after $seconds seconds"
  status=0
  timeout --signal=INT --kill-after=10 "$seconds" "${run[@]}" || status=$?
  [ "$status" -eq 124 ] && status=0 # stopped by the time limit, as asked
  exit "$status"
fi
echo "run-demo: Ctrl-C stops the demo"
"${run[@]}"

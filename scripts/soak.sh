#!/usr/bin/env bash
# Soak: the headless program polls dorvik-sim on a serial line and a converter line while the
# simulator injects every fault kind at random and is killed and restarted now and then (its
# pseudo-terminal hangs up and comes back under the same link name); then the faults stop.
# Usage: scripts/soak.sh DURATION_SECONDS (at least 30)
# Checks at the end, each failure named on stderr and the exit status 1:
#   - every request a port took got exactly one result (the program's closing account);
#   - resident memory after warm-up (the first fifth) stayed within 25 % (at least 16 MiB)
#     of what it was then;
#   - once the faults stopped, every polled tag is good again;
#   - SIGTERM ends the program with status 0.
# Loopback only (127.0.0.1 for the command server, 127.0.0.2 for the converter).
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:?usage: scripts/soak.sh DURATION_SECONDS}
[[ "$duration" =~ ^[0-9]+$ ]] && [ "$duration" -ge 30 ] || { echo "soak: DURATION must be >= 30 seconds" >&2; exit 2; }
scripts/install-deps.sh build test
build_dir=$(scripts/build.sh dorvik dorvik-sim | tail -n 1)
dorvik=$build_dir/bin/dorvik
sim=$build_dir/bin/dorvik-sim

work=$(mktemp -d)
sim_pid=""
dorvik_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$dorvik_pid" ] && kill -KILL "$dorvik_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { # $1: SOCK_DGRAM or SOCK_STREAM
  python3 -c "import socket; s=socket.socket(socket.AF_INET, socket.$1); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"
}
udp_port=$(free_port SOCK_DGRAM)
http_port=$(free_port SOCK_STREAM)
link=$work/tty-soak

cat >"$work/soak.xml" <<XML
<?xml version="1.0"?>
<project><title>soak</title><lines>
  <line enabled="1" type="3" com="201" baudrate="115200" format="8N1">
    <device enabled="1" name="gw" addr="1" freq="200" events="1" guid="BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2"/>
    <device enabled="1" name="x4" addr="2" freq="200" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>
    <device enabled="1" name="rz" addr="3" freq="200" events="0" guid="196FEE07-7EE4-45F6-BF1E-E50BDA7550F9"/>
  </line>
  <line enabled="1" type="3" host="127.0.0.2" port="$udp_port" timeout="200">
    <device enabled="1" name="gw131" addr="4" freq="200" events="1" guid="05989BA5-8860-4842-984A-6A95F8A1C835"/>
    <device enabled="1" name="rz1020" addr="5" freq="200" events="0" guid="6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"/>
  </line>
</lines></project>
XML

faults=(--fault silence:0.03 --fault badcrc:0.03 --fault exception:0.03 --fault garbage:0.03
        --fault truncated:0.03 --fault wrongsender:0.03 --fault type12:0.03)
start_sim() { # arguments: extra simulator options
  "$sim" --serial "$link" --udp "127.0.0.2:$udp_port" --device 1:Q500_GW_200 --device 2:T240_X4 \
    --device 3:T340_RZ_0010 --device 4:Q500_GW_131 --device 5:T340_RZ_1020 "$@" \
    >>"$work/sim.out" 2>>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ "$(grep -c ' ready' "$work/sim.out" || true)" -ge "$sims_ready" ] && return 0; sleep 0.05; done
  echo "soak: the simulator did not come up" >&2
  return 1
}
stop_sim() { kill "${1:--TERM}" "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=""; }

sims_ready=2
start_sim "${faults[@]}" --seed "$RANDOM"
"$dorvik" --headless --project "$work/soak.xml" --port "COM201=$link" --summary 2 \
  --http-port "$http_port" --http-listen 127.0.0.1 2>"$work/dorvik.err" &
dorvik_pid=$!

start=$SECONDS
fault_end=$((duration * 3 / 4))
warm_end=$((duration / 5))
warm_rss=0
max_rss=0
next_restart=$((RANDOM % 15 + 10))
requests=0
bad_replies=0
while [ $((SECONDS - start)) -lt "$duration" ]; do
  kill -0 "$dorvik_pid" 2>/dev/null || { echo "soak: dorvik ended early" >&2; cat "$work/dorvik.err" >&2; exit 1; }
  t=$((SECONDS - start))
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$dorvik_pid/status")
  if [ "$t" -le "$warm_end" ]; then warm_rss=$rss; elif [ "$rss" -gt "$max_rss" ]; then max_rss=$rss; fi
  # The command server is asked for everything now and then; each reply must be JSON.
  if reply=$(curl -s --max-time 5 "http://127.0.0.1:$http_port/?json=%7B%22method%22%3A%22get_lines%22%2C%22params%22%3A%22devices%2Cregisters%22%7D"); then
    requests=$((requests + 1))
    python3 -c 'import json,sys; json.loads(sys.stdin.read())["result"]' <<<"$reply" 2>/dev/null ||
      bad_replies=$((bad_replies + 1))
  fi
  if [ "$t" -lt "$fault_end" ] && [ "$t" -ge "$next_restart" ]; then
    # The device goes away and is back a moment later: SIGKILL leaves its link dangling,
    # SIGTERM removes it (and has the simulator count its faults).
    sims_ready=$(( $(grep -c ' ready' "$work/sim.out" || true) + 2 ))
    if [ $((RANDOM % 2)) = 0 ]; then stop_sim -KILL; else stop_sim -TERM; fi
    sleep $((RANDOM % 4))
    start_sim "${faults[@]}" --seed "$RANDOM"
    next_restart=$((t + RANDOM % 20 + 10))
  fi
  if [ "$t" -ge "$fault_end" ] && [ "${faults_off:-0}" = 0 ]; then
    faults_off=1
    sims_ready=$(( $(grep -c ' ready' "$work/sim.out" || true) + 2 ))
    stop_sim -TERM
    start_sim
    calm_from=$(date +%s)
  fi
  sleep 1
done

kill -TERM "$dorvik_pid"
status=0
wait "$dorvik_pid" || status=$?
dorvik_pid=""
stop_sim -TERM

fail=0
say() { echo "soak: $*" >&2; }
[ "$status" = 0 ] || { say "dorvik exited with $status after SIGTERM"; fail=1; }
accounts=$(grep -E '^dorvik: line .*: requests ' "$work/dorvik.err" || true)
[ "$(wc -l <<<"$accounts")" = 2 ] || { say "expected the account of 2 lines, got: $accounts"; fail=1; }
while read -r line; do
  [ -n "$line" ] || continue
  read -r q r d t w < <(sed -E 's/.*requests ([0-9]+), results ([0-9]+), delivered ([0-9]+), withdrawn ([0-9]+), queued ([0-9]+)/\1 \2 \3 \4 \5/' <<<"$line")
  [ "$q" -eq $((r + t + w)) ] || { say "requests lost or doubled: $line"; fail=1; }
  [ $((r - d)) -ge 0 ] && [ $((r - d)) -le 1 ] || { say "results not delivered: $line"; fail=1; }
  [ "$r" -gt 0 ] || { say "nothing was polled: $line"; fail=1; }
done <<<"$accounts"
# The summaries of the calm phase: the last one before the stop must show every tag good.
last=$(grep -E '^dorvik: lines [0-9]+/[0-9]+ connected' "$work/dorvik.err" | tail -n 2 | head -n 1)
if ! grep -qE 'connected; polled tags: [1-9][0-9]* good, 0 undecodable, 0 failed, 0 waiting' <<<"$last"; then
  say "the lines did not recover after the faults stopped: $last"
  fail=1
fi
limit=$((warm_rss + (warm_rss / 4 > 16384 ? warm_rss / 4 : 16384)))
[ "$max_rss" -le "$limit" ] || { say "resident memory grew from $warm_rss KiB to $max_rss KiB (bound $limit)"; fail=1; }
[ "$bad_replies" = 0 ] || { say "$bad_replies of $requests command replies were not JSON results"; fail=1; }

faults_injected=$(grep -Eo '[0-9]+ faults' "$work/sim.err" | awk '{s += $1} END {print s + 0}')
restarts=$(grep -c ' ready' "$work/sim.out" || true)
echo "soak: ${duration}s, $((restarts / 2 - 2)) device restarts, $faults_injected faults injected (in runs ended by SIGTERM)," \
  "$requests command requests; RSS after warm-up $warm_rss KiB, at most $max_rss KiB"
echo "$accounts" | sed 's/^dorvik: /soak: /'
echo "soak: last summary: ${last#dorvik: }"
[ "$fail" = 0 ] && echo "soak: passed" || echo "soak: FAILED" >&2
exit "$fail"

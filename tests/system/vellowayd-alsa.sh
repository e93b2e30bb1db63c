#!/usr/bin/env bash
# vellowayd on the ALSA sequencer as a user sees it through alsa-utils, run inside the ALSA
# machine (scripts/services/alsa-vm.sh), where no JACK server runs:
#   vellowayd-alsa.sh VELLOWAYD
# - two daemons on loopback, each with one session ("Alpha" keeps "Beta" connected), choose the
#   sequencer by themselves: aconnect lists each session's ports under its name;
# - a note aplaymidi plays into Alpha's port crosses the network and aseqdump reads it from
#   Beta's port;
# - after SIGINT the ports are gone.
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d)
limit_seconds=120
daemons=()
cleanup() {
  local pid
  for pid in "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "vellowayd-alsa: $*" >&2
  local log
  for log in "$work"/*.log; do
    echo "--- $log" >&2
    sed 's/^/  | /' "$log" >&2
  done
  exit 1
}

# Runs the command until it succeeds, up to a generous limit.
wait_until() {
  local i
  for i in $(seq 1 $((limit_seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

settings() {
  local name=$1 port=$2 peers=$3
  cat <<JSON
{"sessions": [{"id": "$(cat /proc/sys/kernel/random/uuid)", "name": "$name", "port": $port,
  "activateOnLaunch": true, "peers": [$peers]}]}
JSON
}

# The sequencer address "client:port" of the port named `name` that `aconnect` lists with
# `listing` (-i readable, -o writable).
address_of() {
  aconnect "$2" | awk -v name="$1" '
    /^client [0-9]+:/ { client = $2; sub(":", "", client) }
    /^ +[0-9]+ / { port = $1; $1 = ""; gsub(/^ +\x27|\x27$| +\x27$/, "", $0);
                   sub(/ +$/, "", $0); if ($0 == name) print client ":" port }'
}

start() {
  local name=$1
  "$program" --config "$work/$name.json" >"$work/$name.log" 2>&1 &
  daemons+=($!)
}

settings Beta 5006 "" >"$work/Beta.json"
settings Alpha 5004 \
  '{"id": "'"$(cat /proc/sys/kernel/random/uuid)"'", "name": "Beta",
    "target": {"address": {"host": "127.0.0.1", "port": 5006}}}' >"$work/Alpha.json"
start Beta
start Alpha
wait_until grep -qF "Alpha: Connected to" "$work/Alpha.log" || fail "Alpha never connected to Beta"

for name in Alpha Beta; do
  [ -n "$(address_of "$name" -i)" ] || fail "aconnect -i lists no port '$name'"
  [ -n "$(address_of "$name" -o)" ] || fail "aconnect -o lists no port '$name'"
done
aconnect -l

# A standard MIDI file with one note: on, a beat later off.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\144\140\200\74\0\0\377\57\0' \
  >"$work/note.mid"
stdbuf -oL aseqdump -p "$(address_of Beta -i)" >"$work/dump.log" 2>&1 &
daemons+=($!)
wait_until grep -qs "Waiting for data" "$work/dump.log" || fail "aseqdump did not start"
aplaymidi -p "$(address_of Alpha -o)" "$work/note.mid"
wait_until grep -qs "Note off" "$work/dump.log" || fail "the note never reached Beta's port"
grep -q "Note on *0, note 60, velocity 100" "$work/dump.log" ||
  fail "Beta's port did not carry the note as played"

kill -INT "${daemons[1]}"
wait "${daemons[1]}" || fail "Alpha did not exit cleanly"
[ -z "$(address_of Alpha -o)" ] || fail "Alpha's port is still listed after it stopped"
echo "vellowayd-alsa: passed"

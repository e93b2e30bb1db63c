#!/usr/bin/env bash
# The systemd user unit of vellowayd as systemd reads and runs it, on a machine whose PID 1
# need not be systemd:
#   vellowayd-unit.sh UNIT VELLOWAYD
# - systemd-analyze verify --user accepts it (the built VELLOWAYD in place of the installed
#   program), with a private XDG_RUNTIME_DIR;
# - its ExecStart, started in a session of its own and stopped with SIGTERM as systemd stops
#   a service, says goodbye to every session and exits with status 0;
# - a second one on the same settings exits with the status RestartPreventExitStatus names.
set -euo pipefail

unit=$1
program=$(realpath "$2")
work=$(mktemp -d)
daemon=
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "vellowayd-unit: $*" >&2
  [ -f "$work/output" ] && sed 's/^/  | /' "$work/output" >&2
  exit 1
}

mkdir -p "$work/units" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
installed=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ -n "$installed" ] || fail "no ExecStart in $unit"
sed "s|^ExecStart=$installed|ExecStart=$program|" "$unit" >"$work/units/vellowayd.service"
XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user "$work/units/vellowayd.service" ||
  fail "systemd-analyze verify --user rejects the unit"

# The ExecStart line split into words as systemd does for a line without quotes.
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$work/units/vellowayd.service")"
export XDG_CONFIG_HOME=$work/config
setsid "${command[@]}" >"$work/output" 2>&1 </dev/null &
daemon=$!
for _ in $(seq 300); do
  grep -q "Waiting for connections" "$work/output" && break
  sleep 0.1
done
grep -q "Waiting for connections" "$work/output" || fail "vellowayd did not start its session"

busy=0
"${command[@]}" >"$work/second" 2>&1 </dev/null || busy=$?
prevented=$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")
[ "$busy" = "$prevented" ] ||
  fail "a second vellowayd exited with $busy, RestartPreventExitStatus is '$prevented'"

kill -TERM "$daemon"
status=0
wait "$daemon" || status=$?
daemon=
[ "$status" -eq 0 ] || fail "vellowayd exited with $status after SIGTERM"
grep -q "vellowayd: stopped every session" "$work/output" || fail "no goodbyes after SIGTERM"
echo "vellowayd-unit: verified, started, stopped with goodbyes, busy status $busy"

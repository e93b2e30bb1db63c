#!/usr/bin/env bash
# A private JACK server for the tests and benchmarks: the dummy driver (no sound hardware) under
# a server name of its own, so a user's server is never touched.
#
#   jack.sh start          start the server and wait until it answers
#   jack.sh stop           stop it (safe to repeat)
#   jack.sh run CMD...     start it, run CMD with JACK_DEFAULT_SERVER set, stop it
#
# The server name is JACK_DEFAULT_SERVER when set, else "velloway-test".
set -euo pipefail

server=${JACK_DEFAULT_SERVER:-velloway-test}
state=${TMPDIR:-/tmp}/velloway-jack-$server
ready_seconds=30
export JACK_NO_AUDIO_RESERVATION=1

fail() {
  echo "jack: $*" >&2
  exit 1
}

running() {
  [ -f "$state.pid" ] && kill -0 "$(cat "$state.pid")" 2>/dev/null
}

answers() {
  [ "$(jack_wait -s "$server" -c 2>/dev/null)" = running ]
}

stop() {
  if running; then
    local pid
    pid=$(cat "$state.pid")
    kill "$pid"
    local i
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
  rm -f "$state.pid"
}

start() {
  command -v jackd >/dev/null || fail "jackd is not installed (scripts/install-deps.sh installs it)"
  stop
  if answers; then
    fail "another JACK server already answers under the name '$server'"
  fi
  # Synchronous mode: each cycle the server waits for every client (up to its client timeout),
  # so a busy test machine makes MIDI late instead of losing it between clients.
  jackd --sync -n "$server" -d dummy -r 48000 -p 1024 >"$state.log" 2>&1 &
  echo $! >"$state.pid"
  jack_wait -s "$server" -w -t "$ready_seconds" >/dev/null 2>&1 || true
  if ! answers; then
    cat "$state.log" >&2
    stop
    fail "the server '$server' did not answer within $ready_seconds seconds"
  fi
  echo "jack: server '$server' is running (pid $(cat "$state.pid"))"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  run)
    shift
    [ $# -gt 0 ] || fail "run needs a command"
    start
    trap stop EXIT
    JACK_DEFAULT_SERVER=$server "$@"
    ;;
  *) fail "usage: jack.sh start|stop|run CMD..." ;;
esac

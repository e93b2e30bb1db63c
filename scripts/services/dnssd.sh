#!/usr/bin/env bash
# A private DNS-SD world for the system tests: a network namespace holding both ends of a
# veth pair (two interfaces that hear each other's multicast), a system D-Bus and an
# avahi-daemon that uses only those two interfaces. Nothing here can reach the machine's
# real interfaces: the namespace has no other link.
#
# Processes started for the tests see a private /run (the world's state folder bound over
# it), so the bus and the daemon sit at their usual paths (/run/dbus/system_bus_socket,
# /run/avahi-daemon) without touching the machine's own.
#
#   dnssd.sh start          set up the namespace and start the bus and the daemon
#   dnssd.sh stop           end every process in the namespace and remove it (safe to repeat)
#   dnssd.sh run CMD...     run CMD inside (a test binary; listing its tests runs directly)
#   dnssd.sh daemon-stop    from inside: stop avahi-daemon, keep the bus
#   dnssd.sh daemon-start   from inside: start avahi-daemon again and wait until it runs
#
# VELLOWAY_DNSSD names the world (velloway-dnssd by default; velloway-dnssd-<suffix>).
set -euo pipefail

# One world per build folder (the tests name it in VELLOWAY_DNSSD), so that test runs of
# two builds never meet.
namespace=${VELLOWAY_DNSSD:-velloway-dnssd}
state=/run/$namespace
interfaces=(vwdnssd0 vwdnssd1)
ipv4=(10.77.0.1/24 10.77.0.2/24)
ipv6=(fd77::1/64 fd77::2/64)
ready_seconds=30

fail() {
  echo "dnssd: $*" >&2
  exit 1
}

# The name decides what stop() ends and removes, so it must be one of ours.
[[ $namespace =~ ^velloway-dnssd(-[a-z0-9]+)?$ ]] || fail "not a DNS-SD test world: $namespace"

# Runs a command in the namespace with the private /run.
inside() {
  ip netns exec "$namespace" unshare --mount --propagation private \
    sh -c 'mount --bind "$0" /run && exec "$@"' "$state" "$@"
}

create_namespace() {
  ip netns add "$namespace"
  ip -n "$namespace" link set lo up
  ip -n "$namespace" link add "${interfaces[0]}" type veth peer name "${interfaces[1]}"
  # Both ends belong to this host: accept multicast whose source is one of our own addresses.
  ip netns exec "$namespace" sysctl -q -w net.ipv4.conf.all.rp_filter=0 \
    net.ipv4.conf.default.rp_filter=0 net.ipv4.conf.all.accept_local=1
  local i
  for i in 0 1; do
    local link=${interfaces[$i]}
    ip netns exec "$namespace" sysctl -q -w "net.ipv4.conf.$link.rp_filter=0" \
      "net.ipv4.conf.$link.accept_local=1"
    ip -n "$namespace" address add "${ipv4[$i]}" dev "$link"
    ip -n "$namespace" address add "${ipv6[$i]}" dev "$link" nodad
    ip -n "$namespace" link set "$link" up
  done
}

write_daemon_config() {
  local IFS=,
  cat >"$state/avahi-daemon.conf" <<CONF
[server]
host-name=velloway-dnssd
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=${interfaces[*]}
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF
}

# From inside: true once the daemon answers on the bus and reports itself running (state 2).
daemon_running() {
  local deadline=$((SECONDS + ready_seconds))
  until dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# In a session of its own, so that nothing ending the caller's process group ends it; its
# messages go to a log in the state folder.
daemon_start() {
  if ! avahi-daemon --check 2>/dev/null; then
    setsid --fork avahi-daemon --no-chroot --file=/run/avahi-daemon.conf \
      >>/run/avahi-daemon.log 2>&1
  fi
  if ! daemon_running; then
    cat /run/avahi-daemon.log >&2
    fail "avahi-daemon is not running after ${ready_seconds} s"
  fi
}

daemon_stop() {
  local pid
  pid=$(cat /run/avahi-daemon/pid)
  kill "$pid"
  local deadline=$((SECONDS + ready_seconds))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "avahi-daemon $pid did not stop"
    sleep 0.1
  done
}

start_services() {
  mkdir -p /run/dbus
  dbus-daemon --system --fork
  daemon_start
}

# True while process $1 lives in the namespace (its number is not reused by another).
still_inside() {
  [ "$(ip netns identify "$1" 2>/dev/null)" = "$namespace" ]
}

stop() {
  if [ -e "/run/netns/$namespace" ]; then
    local pids pid
    pids=$(ip netns pids "$namespace" 2>/dev/null || true)
    for pid in $pids; do
      kill "$pid" 2>/dev/null || true
    done
    for pid in $pids; do
      local deadline=$((SECONDS + 10))
      while still_inside "$pid" && ((SECONDS < deadline)); do
        sleep 0.1
      done
      if still_inside "$pid"; then
        kill -9 "$pid"
      fi
    done
    ip netns delete "$namespace" || rm -f "/run/netns/$namespace"
  fi
  rm -rf "$state"
}

start() {
  for tool in ip unshare dbus-daemon dbus-send avahi-daemon avahi-publish avahi-browse; do
    command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/install-deps.sh)"
  done
  stop
  mkdir -p "$state"
  create_namespace
  write_daemon_config
  inside "$0" start-services
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  run)
    shift
    if [[ " $* " == *" --gtest_list_tests "* ]]; then
      exec "$@"
    fi
    [ -e "/run/netns/$namespace" ] || fail "not started (dnssd.sh start)"
    inside "$@"
    ;;
  start-services) start_services ;;
  daemon-start) daemon_start ;;
  daemon-stop) daemon_stop ;;
  *) fail "usage: dnssd.sh start|stop|run CMD...|daemon-start|daemon-stop" ;;
esac

#!/usr/bin/env bash
# Runs the soak test of vellowayd under MIDI server faults for longer than the test command
# does: builds the release configuration's soak test and runs it on a private JACK server of its
# own (scripts/services/jack.sh) and a private session bus for vellowayctl, printing each cycle's threads, file descriptors, resident
# memory and longest clock synchronisation answer.
#
#   soak.sh [--minutes N]    N minutes of fault cycles (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=30
while (($#)); do
  case "$1" in
    --minutes) minutes=${2:?--minutes needs a number}; shift 2 ;;
    --minutes=*) minutes=${1#--minutes=}; shift ;;
    *) echo "soak.sh: unknown option '$1' (usage: soak.sh [--minutes N])" >&2; exit 2 ;;
  esac
done
[[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "soak.sh: --minutes takes a number" >&2; exit 2; }

bash scripts/build.sh release --target vellowayd vellowayd_soak_tests
export JACK_DEFAULT_SERVER=velloway-soak-$$
VELLOWAY_SOAK_MINUTES=$minutes bash scripts/services/jack.sh run \
  dbus-run-session -- build/release/tests/vellowayd_soak_tests --gtest_color=no

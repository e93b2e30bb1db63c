#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the main job: on a desktop (DISPLAY or
# WAYLAND_DISPLAY set) the tray application velloway, otherwise the headless runner
# vellowayd, both on the user's settings file (vellowayd creates it with one session on a
# first start). Stop vellowayd with Ctrl-C and velloway from its tray menu: every peer gets a
# goodbye. Arguments go to vellowayd (--config FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/src/velloway/velloway
fi
exec build/release/src/vellowayd/vellowayd "$@"

#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the main job: the headless runner,
# vellowayd, on the user's settings file (created with one session on a first start).
# Stop it with Ctrl-C: every peer gets a goodbye. Arguments go to vellowayd (--config FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release
exec build/release/src/vellowayd/vellowayd "$@"

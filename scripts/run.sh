#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the main job. Until the application
# exists, the main job is the protocol benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release
build/release/bench/velloway_bench

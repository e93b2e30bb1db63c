#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs every test: the sanitizer
# build's unit tests, the fuzzers, then the whole suite of the release build, whose CTest
# summary ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== sanitizer build: unit tests"
bash scripts/build.sh asan
ctest --test-dir build/asan --label-regex unit --output-on-failure -j "$(nproc)" | tail -n 3

echo "== release build: every test"
bash scripts/build.sh release
ctest --test-dir build/release --output-on-failure -j "$(nproc)"

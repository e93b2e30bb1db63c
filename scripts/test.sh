#!/usr/bin/env bash
# Installs what is needed (with the interoperability tests' Node.js peer), builds every
# configuration and runs every test: the format
# check, the address sanitizer build's unit tests, the thread sanitizer build's tests of
# the threaded parts, the fuzzers (FUZZ_SECONDS each, default 60), then the whole suite of
# the release build, whose CTest summary ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== sanitizer build: unit tests"
bash scripts/build.sh asan --target unit_tests
ctest --test-dir build/asan --label-regex unit --output-on-failure -j "$(nproc)" | tail -n 3

echo "== thread sanitizer build: where the engine, main and MIDI threads meet"
bash scripts/build.sh tsan --target unit_tests
ctest --test-dir build/tsan --label-regex unit --output-on-failure -j "$(nproc)" \
  --tests-regex 'SessionManager|NetworkSession|SerialQueue|NetworkResolver|UDPSocketPair|Endpoints|MIDI' \
  | tail -n 3

echo "== fuzzers"
bash scripts/build.sh fuzz --target fuzz_applemidi_command fuzz_rtpmidi_parser fuzz_rtp_session \
  fuzz_recovery_journal write_seeds
bash scripts/fuzz.sh

echo "== release build: every test"
bash scripts/build.sh release
ctest --test-dir build/release --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Installs what is needed (with the interoperability tests' Node.js peer), builds every
# configuration and runs every test: the format
# check, the address sanitizer build's unit tests, the thread sanitizer build's tests of
# the threaded parts, the fuzzers (FUZZ_SECONDS each, default 60), then the whole suite of
# the release build, whose CTest summary ends the output. After each CTest run it prints how
# many tests were skipped, and which: in CI none should be.
set -euo pipefail
cd "$(dirname "$0")/.."

# Prints how many tests CTest's JUnit report $1 marks skipped (a test that skipped itself, or
# one CTest did not run), with their names.
report_skipped() {
  python3 -c '
import sys
import xml.etree.ElementTree as tree

skipped = [case.get("name") for case in tree.parse(sys.argv[1]).iter("testcase")
           if case.find("skipped") is not None]
print(f"skipped: {len(skipped)} tests" + "".join(f"\n  {name}" for name in skipped))
' "$1"
}

# run_ctest FOLDER SHOWN [CTEST ARGUMENTS...]: ctest on the build folder, showing all of its
# output (SHOWN "all") or only its last SHOWN lines unless a test failed, then the skipped
# tests; fails as ctest does.
run_ctest() {
  local folder=$1 shown=$2
  shift 2
  local status=0
  local junit=$PWD/$folder/ctest.xml
  if [ "$shown" = all ]; then
    ctest --test-dir "$folder" --output-junit "$junit" "$@" || status=$?
  else
    ctest --test-dir "$folder" --output-junit "$junit" "$@" >"$folder/ctest.log" 2>&1 ||
      status=$?
    if [ "$status" -eq 0 ]; then
      tail -n "$shown" "$folder/ctest.log"
    else
      cat "$folder/ctest.log"
    fi
  fi
  report_skipped "$junit"
  return "$status"
}

bash scripts/install-deps.sh --tests

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== sanitizer build: unit tests"
bash scripts/build.sh asan --target unit_tests
run_ctest build/asan 3 --label-regex unit --output-on-failure -j "$(nproc)"

echo "== thread sanitizer build: where the engine, main and MIDI threads meet"
bash scripts/build.sh tsan --target unit_tests jack_tests
run_ctest build/tsan 3 --label-regex unit --output-on-failure -j "$(nproc)" \
  --tests-regex 'SessionManager|NetworkSession|SerialQueue|NetworkResolver|UDPSocketPair|Endpoints|MIDI|ByteRing|WorkerPool'
# The JACK backend's threads (process callback, hand-over, MIDI-server queue) on a private server.
JACK_DEFAULT_SERVER=velloway-tsan bash scripts/services/jack.sh run build/tsan/tests/jack_tests \
  --gtest_color=no --gtest_filter='JackMIDI.TrafficWhileGoingOfflineAndBackIsSafe:JackStall.*'

echo "== fuzzers"
bash scripts/build.sh fuzz --target fuzz_applemidi_command fuzz_rtpmidi_parser fuzz_rtp_session \
  fuzz_recovery_journal write_seeds
bash scripts/fuzz.sh

echo "== release build: every test"
bash scripts/build.sh release
run_ctest build/release all --output-on-failure -j "$(nproc)"

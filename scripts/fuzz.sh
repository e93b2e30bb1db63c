#!/usr/bin/env bash
# Runs each fuzz target for FUZZ_SECONDS (default 60) from seeds written out of the unit
# tests' wire tables. Any finding fails the run; its input is kept under build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build/fuzz
corpus=$build/corpus
findings=$build/findings
mkdir -p "$findings"
"$build/fuzz/write_seeds" "$corpus/applemidi_command" "$corpus/rtpmidi_parser" "$corpus/rtp_session" \
  "$corpus/recovery_journal"

status=0
for target in applemidi_command rtpmidi_parser rtp_session recovery_journal; do
  log=$build/fuzz_$target.log
  if "$build/fuzz/fuzz_$target" "$corpus/$target" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$findings/$target-" >"$log" 2>&1; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $target: ${runs:-?} executions in ${seconds}s, no findings"
  else
    echo "fuzz $target: FINDING (see $log and $findings)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status

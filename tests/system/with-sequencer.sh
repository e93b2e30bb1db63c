#!/bin/sh
# Runs a command only where the ALSA sequencer is there and opens for reading and writing, as
# the tests' own probe opens it; elsewhere fails without running it, so that tests run through
# it cannot take their branch for a machine without a sequencer.
#   with-sequencer.sh PROGRAM [ARGUMENTS...]
if ! [ -c /dev/snd/seq ] || ! true 3<>/dev/snd/seq; then
  echo "with-sequencer: no ALSA sequencer that opens at /dev/snd/seq" >&2
  exit 1
fi
exec "$@"

#!/bin/bash
# Writes the Modbus fuzzer's seed corpus: one file for each request the map answers, and a few it
# refuses. Each file is the fuzzer's flags byte, then request frames. Run from anywhere; the files
# go to corpus/ beside this script.
set -euo pipefail

out="$(cd "$(dirname "$0")" && pwd)/corpus"
mkdir -p "$out"
rm -f "$out"/*.bin

byte() { printf "\\x$(printf %02x $(($1 & 255)))"; }
be16() { byte $(($1 >> 8)); byte "$1"; }
# frame UNIT BYTE...: a request frame with transaction 1 around the PDU given
frame() {
    local unit=$1
    shift
    be16 1; be16 0; be16 $(($# + 1)); byte "$unit"
    local b
    for b in "$@"; do byte "$b"; done
}
seed() { local name=$1; shift; { byte 0x55; "$@"; } > "$out/$name.bin"; }

seed read_coil frame 1 1 0 0 0 1
seed read_inputs frame 1 4 0 0 0 9
seed read_status frame 1 4 0 20 0 12
seed read_holding frame 1 3 0 0 0 6
seed read_discrete frame 1 2 0 0 0 4
seed unit_0 frame 0 4 0 0 0 1
seed unit_255 frame 255 1 0 0 0 1
seed trigger_single frame 1 5 0 0 0xFF 0
seed trigger_multiple frame 1 15 0 0 0 1 1 1
seed write_reference frame 1 6 0 0 0x27 0x10
seed write_circle frame 1 16 0 2 0 3 6 0 200 0 150 0 30
twice() { frame 1 5 0 0 0xFF 0; frame 1 5 0 0 0xFF 0; frame 1 1 0 0 0 1; }
seed trigger_twice_then_read twice
seed other_unit frame 7 4 0 0 0 1
seed identification_stream frame 1 43 14 1 0
seed identification_one frame 1 43 14 4 2
seed write_recipe frame 1 6 0 5 0 7
seed write_part_id frame 1 16 0 16 0 2 4 0x50 0x41 0x52 0x54
part_then_trigger() { frame 1 16 0 32 0 1 2 0xE3 0x83; frame 1 5 0 0 0xFF 0; frame 1 16 0 16 0 1 2 0x41 0; frame 1 5 0 0 0xFF 0; }
seed part_then_trigger part_then_trigger
seed unknown_function frame 1 17
seed short_write frame 1 16 0 0 0 2 4 0

#!/bin/sh
# One job of the fuzzer's short run:
#   run_fuzz_job.sh FUZZER FOLDER OPTION... CORPUS...
# New inputs go to FOLDER, libFuzzer's output to FOLDER.log; the log is shown when the job fails.
set -eu
fuzzer=$1
folder=$2
shift 2
mkdir -p "$folder"
status=0
# The job's own folder comes first: libFuzzer writes what it finds into the first corpus.
"$fuzzer" -print_final_stats=1 "$folder" "$@" >"$folder.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$folder.log"
  exit "$status"
fi
grep '^stat::number_of_executed_units' "$folder.log"

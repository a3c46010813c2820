#!/bin/sh
# Adds up the executions of the short run's jobs and fails below the number asked for:
#   count_fuzz_executions.sh FOUND_FOLDER RUNS
# The sum also goes to FOUND_FOLDER/executions.txt, for the test command to print.
set -eu
total=$(cat "$1"/*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
jobs=$(ls "$1"/*.log 2>/dev/null | wc -l)
echo "fuzz executions: $total in $jobs jobs (at least $2 asked for)" | tee "$1/executions.txt"
[ "$total" -ge "$2" ]

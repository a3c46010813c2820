#!/usr/bin/env bash
# Builds Tarnwell (release) and starts the inspection window; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWELL_TESTS=OFF -DTARNWELL_BENCH=OFF
cmake --build build/release -j "$(nproc)"
program=build/release/app/tarnwell
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "run.sh: $program was not built; build/release may have been configured with -DTARNWELL_GUI=OFF" >&2
exit 1

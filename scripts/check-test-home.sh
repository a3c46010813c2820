#!/usr/bin/env bash
# Runs the ctest suites of a built tree (build/test unless given) in a home where the program has
# been used: a remembered recipe that names a camera, a remembered picture folder and a results
# spool. Fails when a test fails or when that home is not byte for byte what it was, down to the
# files' times and the folders' listings: the tests must neither read the user's settings (a
# remembered recipe moves the circle) nor write them.
#   scripts/check-test-home.sh [BUILD_DIR] [CTEST_ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
shift $(($# > 0 ? 1 : 0))
[ -f "$build/CTestTestfile.cmake" ] || { echo "$build: no built tree with tests (run scripts/test.sh first)" >&2; exit 2; }
jobs=${TARNWELL_TEST_JOBS:-$(nproc)}

seed=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-used-home-XXXXXX")
trap 'rm -rf "$seed"' EXIT
home=$seed/home
mkdir -p "$home/.config/tarnwell" "$home/.local/state/tarnwell" "$home/.local/share" "$home/.cache" \
  "$home/pictures" "$home/recipes"
mkdir -m 700 "$seed/runtime"
cp video_settings/test_pattern.ini "$home/recipes/camera-A17.ini"
cat >"$home/recipes/part-A17.recipe" <<'RECIPE'
[recipe]
name = part-A17
center_x = 100
center_y = 90
radius = 40
reference = 140
tolerance = 12.5
camera_settings = camera-A17.ini
RECIPE
printf 'BM not a picture\n' >"$home/pictures/part.bmp"
cat >"$home/.config/tarnwell/tarnwell.ini" <<INI
[image_files]
folder=$home/pictures

[recipe]
last=$home/recipes/part-A17.recipe
INI
python3 - "$home/.local/state/tarnwell/spool-$(hostname).sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table seeded (row text)")
db.execute("insert into seeded values ('left by the station')")
db.commit()
PY

# Every file and folder with its type, mode, size and modification time, and every file's bytes.
Snapshot() {
  (cd "$seed" && find . -printf '%y %m %s %T@ %p\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
before=$(Snapshot)

# As scripts/test.sh runs them, with that home and nothing of the caller's.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:malloc_context_size=12
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unset TARNWELL_TEST_HOME
status=0
(cd "$build" && HOME=$home XDG_CONFIG_HOME=$home/.config XDG_STATE_HOME=$home/.local/state \
  XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$seed/runtime \
  ctest --output-on-failure -j "$jobs" "$@") || status=$?

after=$(Snapshot)
if [ "$before" != "$after" ]; then
  echo "the tests changed the home they ran in:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
[ "$status" -eq 0 ] || { echo "ctest failed (status $status); the home was left as it was" >&2; exit "$status"; }
echo "all tests passed; the used home is byte for byte as it was"

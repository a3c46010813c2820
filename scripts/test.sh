#!/usr/bin/env bash
# Checks the code style, then builds and runs every test with all cores at once: the sanitizer
# tree (AddressSanitizer and UndefinedBehaviorSanitizer) and its ctest suites in the foreground;
# beside it the fuzz targets, built with clang and fuzzing in one process per core, and the Debian
# package's release build, which the package test then checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/check-format.sh

# TARNWELL_TEST_JOBS caps the cores it takes on a machine shared with other work.
jobs=${TARNWELL_TEST_JOBS:-$(nproc)}
logs=build/test-logs
mkdir -p "$logs"
# Whatever ends the command, it ends after the stages it started beside itself.
trap wait EXIT

# Beside the sanitizer build and its tests: the fuzz tree and its short run, and the package's
# release build, which the package test waits for and then only packs and checks. They yield the
# cores to the sanitizer tree and take what it leaves idle; the package's build comes first, as a
# test waits for it, and the fuzzers, wanted only at the end, last.
(
  renice -n 19 "$BASHPID" >/dev/null
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWELL_FUZZ=ON -DTARNWELL_FUZZ_JOBS="$jobs" -DTARNWELL_GUI=OFF -DTARNWELL_TESTS=OFF -DTARNWELL_BENCH=OFF
  cmake --build build/fuzz -j "$jobs" --target tarnwell_fuzzers
  cd build/fuzz && ctest --output-on-failure -L fuzz -j "$jobs"
) >"$logs/fuzz.log" 2>&1 &
fuzz=$!
package_build=build/test/tests/package/work/build
nice -n 10 scripts/package.sh --build-only --build-dir "$package_build" --jobs "$jobs" \
  >"$logs/package-build.log" 2>&1 &
package=$!

# Line tables are all the sanitizers' reports need, and -Og, which keeps every check, compiles
# the instrumented code a fifth faster than -O1; the Qt headers are precompiled once. The
# benchmarks are built here, so that a break in them fails the command, and not run: their
# figures count only from a release build.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" \
  -DTARNWELL_SANITIZE=ON -DTARNWELL_WERROR=ON -DTARNWELL_BENCH=ON -DTARNWELL_QT_PCH=ON
cmake --build build/test -j "$jobs"

# Waits for a background stage; on failure shows its log and fails the command.
Finish() {
  local pid=$1 log=$2 status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log"
    echo "$log: failed (status $status)" >&2
    exit "$status"
  fi
}
# Allocation stacks through code without frame pointers (fast_unwind_on_malloc=0): GLib and
# GStreamer are built without them, and the suppressions must see where their lifetime allocations
# come from (the loader's _dl_init, 7 frames down). That unwinding is most of what the tests cost,
# so it stops at 12 frames, which still reach our code beneath GStreamer's element factory; for a
# deeper allocation stack in a report, run the suite again with malloc_context_size=30.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:malloc_context_size=12
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/test && ctest --output-on-failure -j "$jobs")

# Where the build ahead failed, the package test built the tree again and reported what fails.
wait "$package" || echo "the package's release build failed (see $logs/package-build.log)"

Finish "$fuzz" "$logs/fuzz.log"
cat build/fuzz/fuzz/*/found/executions.txt

#!/usr/bin/env bash
# Builds the Debian package: a release build with Debian's hardening flags, then cpack -G DEB.
#   scripts/package.sh [--build-dir DIR] [--output-dir DIR] [--jobs N] [--build-only]
# Defaults: build/package (a release build of its own, so that the packaging flags stay out of
# build/release and its benchmarks), the package in build/, one job per core. Prints the path of
# the package it made. --build-only stops before packing, for a build made ahead of the package:
# a second run on the same build folder waits until the first has built it.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/package
output_dir=build
jobs=$(nproc)
build_only=false
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    --output-dir) output_dir=${2:?--output-dir needs a folder}; shift 2 ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    --build-only) build_only=true; shift ;;
    *) echo "usage: scripts/package.sh [--build-dir DIR] [--output-dir DIR] [--jobs N] [--build-only]" >&2; exit 2 ;;
  esac
done
case "$jobs" in '' | *[!0-9]* | 0) echo "--jobs needs a whole number above 0: $jobs" >&2; exit 2 ;; esac

for tool in dpkg-buildflags dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh --test)" >&2; exit 1; }
done

# The flags Debian builds its own packages with (fortify, stack protector, relro, now); the
# package has no tests or benchmarks in it, so the build leaves them out. Binding at load time
# (now) makes the relocations read-only before the program runs. The programs are stripped when
# they are packed, so no debugging information is made (-g) that would only be thrown away.
export DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
# One build at a time in a folder: a second run waits for the first and finds the tree built.
mkdir -p "$build_dir"
exec 9>"$build_dir/.package-build.lock"
flock 9
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWELL_TESTS=OFF -DTARNWELL_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build_dir" -j "$jobs"
exec 9>&-
if $build_only; then exit 0; fi

mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)
build_dir=$(cd "$build_dir" && pwd)
# Only this build's package is reported, not one an earlier version left behind.
rm -f "$build_dir"/tarnwell_*.deb
(cd "$build_dir" && cpack -G DEB)
package=$(ls "$build_dir"/tarnwell_*.deb)
mv -f "$package" "$output_dir/"
echo "$output_dir/$(basename "$package")"

#!/bin/sh
# Runs a command with a home of its own, as every test executable has (own_home.cpp): HOME and the
# XDG base folders in a new temporary folder, removed afterwards. For the suites that are scripts.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-test-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
for name in home config state cache data runtime; do mkdir -m 700 "$home/$name"; done
export HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
  XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
  TARNWELL_TEST_HOME="$home"
status=0
"$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Fails, naming the files, when a C++ file differs from the project's .clang-format.
# Generated files mark themselves with "clang-format off" and pass as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
# One clang-format per file, on every core; each prints the name of a file it would change.
mapfile -t unformatted < <(git ls-files -z '*.cpp' '*.h' |
  xargs -0 -n 1 -P "$(nproc)" sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' check | sort)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "These files are not formatted with .clang-format; run: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Fails, naming the files, when a C++ file differs from the project's .clang-format.
# Generated files mark themselves with "clang-format off" and pass as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "These files are not formatted with .clang-format; run: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# systemd-analyze verify on one of our units (a template as an instance), with ExecStart pointing
# at a built program (verify wants it to exist):
#   verify_unit.sh UNIT PROGRAM WORK_DIR
# Any complaint of verify about the unit fails; without systemd-analyze the test is skipped.
set -euo pipefail
unit=$1
program=$2
work=$3
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is missing"
  exit 0
fi
name=$(basename "$unit" .service)
started=$(sed -n 's|^ExecStart=/usr/bin/\([a-z-]*\) --config /etc/tarnwell/.*|\1|p' "$unit")
[ -n "$started" ] || { echo "FAIL: $unit does not start /usr/bin/PROGRAM --config /etc/tarnwell/..." >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
# A template is verified as the instance line1.
instance=$work/${name/%@/@line1}.service
sed "s|^ExecStart=/usr/bin/$started |ExecStart=$program |" "$unit" >"$instance"
status=0
output=$(cd "$work" && systemd-analyze verify --man=no "./$(basename "$instance")" 2>&1) || status=$?
echo "$output"
complaints=$(grep -F "${name%@}" <<<"$output" || true)
if [ "$status" -ne 0 ] || [ -n "$complaints" ]; then
  echo "FAIL: systemd-analyze verify (status $status)" >&2
  exit 1
fi
echo "unit verified"

#!/usr/bin/env bash
# systemd-analyze verify on the station's unit, as an instance, with ExecStart pointing at a
# built program (verify wants it to exist):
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
grep -qx 'ExecStart=/usr/bin/tarnwell-station --config /etc/tarnwell/%i.conf' "$unit" ||
  { echo "FAIL: $unit does not start /usr/bin/tarnwell-station --config /etc/tarnwell/%i.conf" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
instance=$work/tarnwell-station@line1.service
sed "s|^ExecStart=/usr/bin/tarnwell-station |ExecStart=$program |" "$unit" >"$instance"
status=0
output=$(cd "$work" && systemd-analyze verify --man=no "./$(basename "$instance")" 2>&1) || status=$?
echo "$output"
complaints=$(grep -F "tarnwell-station@" <<<"$output" || true)
if [ "$status" -ne 0 ] || [ -n "$complaints" ]; then
  echo "FAIL: systemd-analyze verify (status $status)" >&2
  exit 1
fi
echo "unit verified"

#!/bin/sh
# The station runs where there is no desktop: neither the station program nor the station library
# may need Qt, and nothing in station/ or the layers below it includes the window's code, the
# dialog framework or a Qt header.
set -eu
program=$1 library=$2 sources=$3
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $program" >&2; exit 1; }
if printf '%s\n' "$needed" | grep -E '^libQt'; then
  echo "$program needs Qt" >&2
  exit 1
fi
# A static library has no NEEDED entries: it must not ask for any Qt symbol instead.
if nm -uC "$library" | grep -E ' Q[A-Z][A-Za-z]*::'; then
  echo "$library calls into Qt" >&2
  exit 1
fi
cd "$sources"
if grep -rnE '#include [<"](app/|framework/|Q[A-Z]|Qt)' station inspection results line options posix service \
    components/runtime components/image_buffer components/image_file components/shapes components/stopwatch \
    components/video_capture tools/station web tools/dashboard; then
  echo "the station's layers include the window, the framework or Qt" >&2
  exit 1
fi

#!/bin/sh
# The batch tool runs on a line computer without a desktop or a camera stack: none of the
# libraries it asks the loader for may be Qt's, GStreamer's or GLib's.
set -eu
tool=$1
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $tool" >&2; exit 1; }
unwanted=$(printf '%s\n' "$needed" | grep -E '^lib(Qt|gst|glib|gobject)' || true)
if [ -n "$unwanted" ]; then
  echo "$tool needs:" $unwanted >&2
  exit 1
fi

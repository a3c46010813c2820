#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it without installing it:
#   check_package.sh SOURCE_DIR WORK_DIR JOBS
# the control fields, the files it would install, the extracted programs running, the desktop
# files validating, and lintian finding no error.
set -euo pipefail
source_dir=$1
work=$2
jobs=$3

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian desktop-file-validate appstreamcli readelf xvfb-run; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh --test)"
    exit 0
  fi
done

failures=0
Fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(sed -n 's/^PRODUCTVERSION=//p' "$source_dir/res/version/version_block.txt")
arch=$(dpkg --print-architecture)
rm -rf "$work/out" "$work/extract"
package=$("$source_dir/scripts/package.sh" --build-dir "$work/build" --output-dir "$work/out" --jobs "$jobs" | tail -n 1)
[ "$(basename "$package")" = "tarnwell_${version}_${arch}.deb" ] || Fail "package named $(basename "$package")"
dpkg-deb --info "$package"

# The control fields.
Field() { dpkg-deb --field "$package" "$1"; }
for check in "Package=tarnwell" "Version=$version" "Architecture=$arch" "Section=graphics" "Priority=optional"; do
  [ "$(Field "${check%%=*}")" = "${check#*=}" ] || Fail "${check%%=*} is '$(Field "${check%%=*}")', not '${check#*=}'"
done
[[ "$(Field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || Fail "Maintainer is not 'name <address>': $(Field Maintainer)"
[ "$(Field Description | wc -l)" -ge 3 ] || Fail "the Description has no extended text"
# Depends: what dpkg-shlibdeps found in the programs, and what they load without linking it.
depends=" $(Field Depends | sed 's/([^)]*)//g; s/,/ /g') "
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libgstreamer1.0-0 \
  libgstreamer-plugins-base1.0-0 fonts-ipafont-gothic gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  qt6-translations-l10n libpq5 libsqlite3-0; do
  [[ "$depends" == *" $needed "* ]] || Fail "Depends lacks $needed: $(Field Depends)"
done
# The changelog shipped in the package is written for this version.
changelog_version=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  Fail "packaging/changelog's latest entry is $changelog_version, the version block says $version: add an entry"

# Every file owned by root and under /usr, the expected ones among them, nothing unexpected.
listing=$(dpkg-deb --contents "$package")
owners=$(awk '{print $2}' <<<"$listing" | sort -u)
[ "$owners" = "root/root" ] || Fail "files not owned by root/root: $owners"
outside=$(awk '{print $6}' <<<"$listing" | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] || Fail "files outside /usr: $outside"
dpkg-deb -x "$package" "$work/extract"
usr=$work/extract/usr
expected=(
  bin/tarnwell bin/tarnwell-measure bin/tarnwell-station bin/tarnwell-dashboard
  share/applications/org.tarnwell.Tarnwell.desktop share/metainfo/org.tarnwell.Tarnwell.metainfo.xml
  share/doc/tarnwell/tarnwell.html share/doc/tarnwell/copyright share/doc/tarnwell/changelog.gz
  share/doc-base/tarnwell share/man/man1/tarnwell.1.gz
  share/doc/tarnwell/README.md.gz share/doc/tarnwell/examples/line1.conf
  share/doc/tarnwell/examples/tarnwell-kiosk.desktop
  lib/systemd/system/tarnwell-station@.service share/man/man1/tarnwell-station.1.gz
  lib/systemd/system/tarnwell-dashboard.service share/man/man1/tarnwell-dashboard.1.gz
)
for size in 16 32 48 64 128; do expected+=("share/icons/hicolor/${size}x${size}/apps/org.tarnwell.Tarnwell.png"); done
for settings in "$source_dir"/video_settings/*.ini; do expected+=("share/tarnwell/video_settings/$(basename "$settings")"); done
for file in "${expected[@]}"; do
  [ -f "$usr/$file" ] || Fail "not in the package: /usr/$file"
done
unexpected=$(cd "$usr" && find . -type f | sed 's|^\./||' |
  grep -v -E '^(bin/[^/]+|lib/systemd/system/[^/]+|share/(applications|metainfo|icons/hicolor|doc/tarnwell|doc-base|man/man[1-8]|tarnwell)/.+)$' || true)
[ -z "$unexpected" ] || Fail "files no install rule should put in the package: $unexpected"
for program in "$usr"/bin/*; do
  [ -x "$program" ] || Fail "$program is not executable"
done
while IFS= read -r page; do
  [[ "$page" == *.gz ]] && gzip -t "$page" || Fail "man page not compressed: ${page#"$work/extract"}"
done < <(find "$usr/share/man" -type f)
# Stripping keeps the version block's section.
readelf -p .tarnwell_version "$usr/bin/tarnwell" | grep -q "PRODUCTVERSION=$version" ||
  Fail "the packaged tarnwell lost its version section"

# What the man pages, the manual, the unit and the help point to in the documentation folder is
# there.
pointers=$( (zcat "$usr"/share/man/man1/*.gz; cat "$usr/share/doc/tarnwell/tarnwell.html" "$usr"/lib/systemd/system/*;
  "$usr/bin/tarnwell" --help 2>&1 || true) | grep -o '/usr/share/doc/tarnwell/[A-Za-z0-9_./-]*[A-Za-z0-9]' | sort -u)
[ -n "$pointers" ] || Fail "nothing points into /usr/share/doc/tarnwell"
for pointer in $pointers; do
  [ -e "$work/extract$pointer" ] || Fail "$pointer is named but not in the package"
done

# The units as systemd reads them, started with the extracted programs (verify wants them to exist).
"$source_dir/tests/service/verify_unit.sh" "$usr/lib/systemd/system/tarnwell-station@.service" \
  "$usr/bin/tarnwell-station" "$work/unit" || Fail "systemd-analyze verify on the packaged unit"
"$source_dir/tests/service/verify_unit.sh" "$usr/lib/systemd/system/tarnwell-dashboard.service" \
  "$usr/bin/tarnwell-dashboard" "$work/dashboard-unit" || Fail "systemd-analyze verify on the dashboard's unit"

# The extracted programs run from where they were extracted.
measure=$usr/bin/tarnwell-measure
if "$measure" --help 2>&1 | grep -q -e '--version'; then
  output=$("$measure" --version 2>&1) || Fail "tarnwell-measure --version failed: $output"
  [[ "$output" == *"$version"* ]] || Fail "tarnwell-measure --version does not say $version: $output"
else
  echo "NOTE: tarnwell-measure has no --version yet; its --help is checked instead"
  "$measure" --help >/dev/null || Fail "tarnwell-measure --help failed"
fi
# A 512 x 480, 8-bit grey BMP, all 128: the default circle's mean is 128, OK.
bmp=$work/grey128.bmp
{
  printf 'BM\x36\xc4\x03\x00\x00\x00\x00\x00\x36\x04\x00\x00'
  printf '\x28\x00\x00\x00\x00\x02\x00\x00\xe0\x01\x00\x00\x01\x00\x08\x00\x00\x00\x00\x00'
  printf '\x00\xc0\x03\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00'
  for ((i = 0; i < 256; i++)); do printf "$(printf '\\x%02x\\x%02x\\x%02x\\x00' $i $i $i)"; done
  head -c 245760 /dev/zero | tr '\0' '\200'
} >"$bmp"
output=$("$measure" "$bmp" 2>&1) || Fail "tarnwell-measure on a grey BMP failed: $output"
[[ "$output" == *128.00*OK* ]] || Fail "tarnwell-measure did not measure 128.00 OK: $output"
# On a virtual display the window must at least start (it waits in its first dialog) or answer
# --help once it has the option; a missing library or a crash ends it with another status.
status=0
xvfb-run -a timeout 5 "$usr/bin/tarnwell" --help >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 124 ] || Fail "the packaged tarnwell ended with status $status"

# The desktop files as installed, with the icons beside them.
desktop_errors=$(desktop-file-validate "$usr/share/applications/org.tarnwell.Tarnwell.desktop" 2>&1) ||
  Fail "desktop-file-validate: $desktop_errors"
[ -z "$desktop_errors" ] || Fail "desktop-file-validate: $desktop_errors"
kiosk_errors=$(desktop-file-validate "$usr/share/doc/tarnwell/examples/tarnwell-kiosk.desktop" 2>&1) ||
  Fail "desktop-file-validate on the kiosk example: $kiosk_errors"
[ -z "$kiosk_errors" ] || Fail "desktop-file-validate on the kiosk example: $kiosk_errors"
appstreamcli validate-tree --no-net "$work/extract" || Fail "appstreamcli validate-tree"
appstreamcli validate --no-net "$usr/share/metainfo/org.tarnwell.Tarnwell.metainfo.xml" || Fail "appstreamcli validate"

# Lintian: errors fail, warnings are listed (the README says why each remains).
lintian_status=0
lintian_output=$(lintian --fail-on error --display-info "$package" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_output" || true
[ "$lintian_status" -eq 0 ] || Fail "lintian reports errors (status $lintian_status)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $package checked"

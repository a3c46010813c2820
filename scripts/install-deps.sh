#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tarnwell need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev fonts-ipafont-gothic
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  # Aravis: the capture chooses a GenICam camera by the name its discovery lists; its GStreamer
  # plugin aravissrc comes with libaravis-0.8-0.
  libaravis-dev
  nlohmann-json3-dev  # the batch tool's tests read its JSON lines back with a real parser (header only)
  # Qt's own texts in Japanese (qtbase_ja): the file dialogs' columns, buttons and questions.
  qt6-translations-l10n
  # The results store: the station's SQLite database and spool, the plant's PostgreSQL client.
  libsqlite3-dev libpq-dev
  # The line links: the Modbus TCP server and the MQTT publisher.
  libmodbus-dev libmosquitto-dev
  # The station page: the HTTP server (Debian builds it as a library) and the pictures as PNG.
  libcpp-httplib-dev libpng-dev
  # The station as a systemd service: sd_notify (ready, status, watchdog, stopping).
  libsystemd-dev
)
if [ "${1:-}" = "--test" ]; then
  # The style check, and the end-to-end tests that run the real window on a virtual X server and
  # look at screenshots.
  packages+=(clang-format xvfb xdotool x11-utils imagemagick xauth desktop-file-utils appstream)
  # The Debian package (scripts/package.sh, ctest -L package): build flags, shlibdeps and changelog
  # parsing, the file types CPack asks about, and lintian.
  packages+=(dpkg-dev file lintian)
  # A window manager for the end-to-end tests of where windows open by their frame.
  packages+=(openbox)
  # Real servers and peers the tests start themselves: PostgreSQL, an MQTT broker and its client
  # tools, the GigE Vision camera simulator; acl and attr to set up and read back what a save keeps.
  packages+=(postgresql-15 mosquitto mosquitto-clients aravis-tools acl attr)
  # The station page in a real browser: Debian's Chromium, headless, driven through chromedriver.
  packages+=(chromium chromium-driver)
  # systemd-analyze verify on the units the package installs.
  packages+=(systemd)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

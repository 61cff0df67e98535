#!/usr/bin/env bash
# Installs every Debian package the program needs to build, run and test.
# Idempotent: packages already present are left alone, and apt-get runs only
# when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache mold
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libsecret-1-dev libasound2-dev libopus-dev libogg-dev
  libsoxr-dev libbrotli-dev libfmt-dev libgtest-dev libgmock-dev
  # run time and headless tests
  xvfb xauth dbus dbus-x11 gnome-keyring gcr webkit2gtk-driver
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-noto-core
  gstreamer1.0-alsa
  python3-dbusmock python3-gi gir1.2-gtk-3.0 x11-utils xdotool openbox xcompmgr opus-tools
  # what a screen reader reads: the accessibility bus and its client library
  at-spi2-core gir1.2-atspi-2.0
  # arecord, the anchor of the polling share benchmark
  alsa-utils
  # the check of the installed desktop entry (desktop-file-validate)
  desktop-file-utils
  # the locale sources a test makes the Turkish locale from (localedef)
  locales
  # a real sound server for the capture tests (its ALSA plugin is unpacked
  # below, since the package conflicts with pulseaudio)
  pipewire pipewire-bin wireplumber
  # a real HTTP proxy for the tests of connections behind one
  tinyproxy-bin
  # the static checks of changed files (Debian's default clang-tidy 14
  # cannot parse C++23)
  clang-tidy-16
  # the layout check of the C++ (scripts/check-format.sh)
  clang-format-14
  # the fuzz targets of the readers (fuzz/): clang 16 and its libFuzzer
  # and sanitizer runtimes
  clang-16 libclang-rt-16-dev
  # the web interface is built with the machine's Node.js and npm
  nodejs npm
)
# Screenshots of the web interface alone (make screenshots) and the
# browser tests of the recording screens drive Debian's Chromium with
# Playwright.
packages+=(chromium)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

# Node and npm may come from outside Debian's packages on this machine;
# a working `node` and `npm` on PATH are enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)

# PipeWire's ALSA plugin for the capture tests, unpacked into build-deps/:
# its package conflicts with pulseaudio, so it is never installed, and the
# tests load it by path from their own ALSA configuration. It must be the
# installed PipeWire's version.
pipewire_version=$(dpkg-query -W -f='${Version}' pipewire)
plugin_dir="$root/build-deps/pipewire-alsa"
if [[ "$(cat "$plugin_dir/version" 2>/dev/null || true)" != "$pipewire_version" ]]; then
  download=$(mktemp -d)
  # apt's download sandbox user must be able to write there.
  chmod 0777 "$download"
  if ! (cd "$download" && apt-get download -q "pipewire-alsa=$pipewire_version"); then
    # Package lists that were never fetched, or are older than the package.
    if [[ $(id -u) -ne 0 ]]; then
      echo "Cannot download pipewire-alsa $pipewire_version; run this script as root." >&2
      exit 1
    fi
    apt-get update
    (cd "$download" && apt-get download -q "pipewire-alsa=$pipewire_version")
  fi
  rm -rf "$plugin_dir"
  mkdir -p "$plugin_dir"
  dpkg-deb -x "$download"/pipewire-alsa_*.deb "$plugin_dir"
  echo "$pipewire_version" >"$plugin_dir/version"
  rm -rf "$download"
fi

# The web interface's own packages, from its lock file.
if [[ -f "$root/web/package-lock.json" ]]; then
  if [[ ! -d "$root/web/node_modules" || "$root/web/package-lock.json" -nt "$root/web/node_modules/.package-lock.json" ]]; then
    (cd "$root/web" && npm ci --no-audit --no-fund)
  fi
fi

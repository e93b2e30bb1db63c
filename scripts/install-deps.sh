#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the
# fuzzers need. Installs only what is missing; safe to run again.
#   install-deps.sh           what building and running need (no Node.js)
#   install-deps.sh --tests   also the interoperability tests' peer: Node.js and npm from
#                             Debian when no npm is on the PATH, and the npm package rtpmidi
set -euo pipefail
cd "$(dirname "$0")/.."

for_tests=false
case "${1:-}" in
  --tests) for_tests=true ;;
  "") ;;
  *) echo "install-deps: unknown option '$1'" >&2; exit 2 ;;
esac

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # engine libraries
  libicu-dev libasio-dev
  nlohmann-json3-dev uuid-dev
  # release signatures (Ed25519), and the archives a release is made of and unpacked from
  # (libarchive unpacks them in the application)
  libsodium-dev zip unzip libarchive-dev
  # control from the command line and from scripts: sd-bus on the user's session bus
  libsystemd-dev
  # DNS-SD: the client library, and the daemon, bus and tools the system tests run privately
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2
  # MIDI backends: JACK and the ALSA sequencer; jackd2 also brings the JACK tools the tests use
  libjack-jackd2-dev libasound2-dev jackd2
  # PipeWire, headless, for the JACK tests on its JACK side (scripts/services/pipewire.sh): the
  # daemon, its session manager, its libjack (used through pw-jack, not system-wide) and pw-link
  pipewire pipewire-bin pipewire-jack wireplumber
  # the desktop application: Qt 6 Widgets, D-Bus and Network, and Qt's Wayland platform
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6network6 qt6-qpa-plugins qt6-wayland
  # desktop tests: a real X server and tray host, input, screenshots, buses, desktop-file tools
  xvfb xauth trayer xdotool x11-utils imagemagick dex desktop-file-utils appstream
  libglib2.0-bin
  # desktop tests on a StatusNotifierItem host (its watcher, and its bar on X11) and under a
  # Wayland compositor (weston, headless)
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils weston
  # desktop tests as a screen reader: the AT-SPI bus and registry, and pyatspi for Debian's python3
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev tshark
  # the systemd user unit's test: systemd-analyze
  systemd
  # the updater's test of a FUSE folder, whose file system can't exchange two entries
  bindfs
  # the ALSA sequencer tests: a small virtual machine on Debian's stock kernel, whose modules
  # have the sequencer, with busybox as its init and an initramfs written by cpio
  linux-image-amd64 qemu-system-x86 busybox-static cpio
  # and the ALSA tools that play the user's other programs there
  alsa-utils
  # the Debian package: dpkg-shlibdeps for its dependencies, lintian to check it; its test makes a
  # fresh Debian 12 root with debootstrap, reads the manual pages with man and sends an
  # invitation with python3
  dpkg-dev lintian debootstrap man-db python3
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

# The interoperability peer runs on Node.js: from Debian, unless an npm is already there
# (another Node.js installation would conflict with Debian's packages).
if [ "$for_tests" = true ] && ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

install_debian_packages() {
  local missing=()
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: every package is installed"
    return
  fi

  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether ordinary users may capture; the tests only read files.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  # jackd2 asks whether to allow real-time priority; the tests run a dummy server and need none.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  # Services these packages bring (avahi-daemon, dbus) must not start on the machine's own
  # network: the tests run private instances. A policy-rc.d that refuses keeps them down.
  local policy=/usr/sbin/policy-rc.d
  local added_policy=false
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod +x "$policy"
    added_policy=true
  fi
  local status=0
  "${sudo_cmd[@]}" apt-get update -qq || status=$?
  if [ "$status" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  fi
  if [ "$added_policy" = true ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
  fi
  return "$status"
}

install_debian_packages

# The independent RTP-MIDI peer of the interoperability tests: the npm package rtpmidi,
# installed as its lock file says into tests/interop, again only when the lock file changed
# after the last install. Its optional DNS-SD modules are left out (the tests advertise
# nothing); one of them comes from a Git repository, which is why `npm ci` refuses the lock.
install_interop_peer() {
  local folder=tests/interop
  local installed="$folder/node_modules/.package-lock.json"
  if [ -f "$installed" ] && [ ! "$folder/package-lock.json" -nt "$installed" ]; then
    echo "install-deps: the interoperability peer is installed"
    return
  fi
  echo "install-deps: installing the interoperability peer into $folder"
  (cd "$folder" && npm install --omit=optional --no-audit --no-fund)
}

if [ "$for_tests" = true ]; then
  install_interop_peer
fi

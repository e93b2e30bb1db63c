#!/usr/bin/env bash
# The Debian package on a fresh Debian 12, as a user gets it:
#   package-test.sh SOURCE_FOLDER BUILD_FOLDER
# 1. scripts/package.sh makes the package from the build, and lintian finds no error or warning;
# 2. a minimal Debian 12 root (debootstrap --variant=minbase), made once and kept pristine in
#    BUILD_FOLDER/package-test/bookworm, is used through an overlay, so every run starts from
#    the same fresh root; apt-get installs the package there, with every dependency;
# 3. the installed vellowayd prints its version, runs a session that accepts an AppleMIDI
#    invitation on the wire, and the installed desktop entry, metainfo, systemd unit and manual
#    pages pass their validators;
# 4. apt-get purge leaves none of the package's files behind.
# Runs as root (debootstrap, chroot, mounts), in a mount namespace of its own, so that no mount
# outlives it even when it is killed; the downloaded packages are kept in
# BUILD_FOLDER/package-test/archives for the next run.
set -euo pipefail

source_folder=$(realpath "$1")
build=$(realpath "$2")
cache=$build/package-test
pristine=$cache/bookworm
mirror=http://deb.debian.org/debian

fail() {
  echo "package-test: $*" >&2
  exit 1
}

step() {
  echo "== $* ($(date -u +%T))"
}

# Everything below the first part runs in a private mount namespace.
if [ "${VELLOWAY_PACKAGE_TEST_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "needs root: debootstrap, chroot and mounts"
  for tool in debootstrap lintian desktop-file-validate appstreamcli systemd-analyze man python3 \
    unshare cpack; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
  done
  VELLOWAY_PACKAGE_TEST_INSIDE=1 exec unshare --mount --propagation private "$0" "$@"
fi

work=
daemon=
mounted=()
cleanup() {
  if [ -n "$daemon" ]; then
    kill -KILL "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  unmount_all
  # Never into a root that is still mounted (its /dev is the machine's).
  if [ -n "$work" ] && ! findmnt -rno TARGET | grep -q "^$work/"; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# The last mounted first; a busy one is detached all the same.
unmount_all() {
  local index
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    umount "${mounted[index]}" || umount -l "${mounted[index]}" || true
  done
  mounted=()
}

mount_in() {
  mount "$@"
  mounted+=("${!#}")
}

# The kernel's file systems a chroot needs for apt, dpkg's scripts and the program itself.
mount_system() {
  local root=$1
  mount_in -t proc proc "$root/proc"
  mount_in -t sysfs sysfs "$root/sys"
  mount_in --bind /dev "$root/dev"
}


in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

step "package"
mkdir -p "$cache"
package=$(bash "$source_folder/scripts/package.sh" --build "$build" --out "$cache/out" | tail -n 1)
[ -f "$package" ] || fail "scripts/package.sh made no package"
echo "$package"
dpkg-deb --info "$package" | sed -n '/^ Package:/,$p'
step "lintian"
lintian --fail-on error,warning --display-level '>=warning' "$package" ||
  fail "lintian reports errors or warnings"

# The pristine root: made in a folder of its own and moved into place only when complete, so an
# interrupted run never leaves half a root behind.
if [ ! -d "$pristine" ]; then
  step "debootstrap --variant=minbase bookworm (once; kept in $pristine)"
  partial=$cache/bookworm.partial
  rm -rf --one-file-system "$partial"
  debootstrap --variant=minbase bookworm "$partial" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log" >&2
    fail "debootstrap failed; its log is $cache/debootstrap.log"
  }
  cat >"$partial/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
  root=$partial
  mount_system "$root"
  in_root apt-get update -qq
  in_root apt-get clean
  unmount_all
  mv "$partial" "$pristine"
fi

step "fresh root"
work=$(mktemp -d "$cache/run.XXXXXX")
root=$work/root
mkdir -p "$work/upper" "$work/overlay-work" "$root" "$cache/archives/partial"
mount_in -t overlay overlay \
  -o "lowerdir=$pristine,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
mount_system "$root"
mount_in --bind "$cache/archives" "$root/var/cache/apt/archives"
# As in every chroot: policy-rc.d keeps the services that packages bring (avahi-daemon, dbus)
# from starting, and dpkg need not sync every file of a root that is thrown away.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
in_root apt-get update -qq

step "apt-get install ./$(basename "$package")"
cp "$package" "$root/tmp/"
in_root apt-get install -y -q "./tmp/$(basename "$package")" >"$cache/install.log" 2>&1 || {
  cat "$cache/install.log" >&2
  fail "apt-get install of the package failed"
}
grep -c '^Setting up ' "$cache/install.log" | xargs echo "packages set up:"
in_root dpkg-query -W -f='${Status}\n' velloway | grep -qx 'install ok installed' ||
  fail "velloway is not installed"
in_root dpkg -L velloway >"$work/files"
# An installed copy never updates itself: the update site comes only with a release folder's
# Info.json beside bin/, which the package must not have.
! grep -qx /usr/Info.json "$work/files" || fail "the package installs /usr/Info.json"

# Every library the package's programs load comes with the dependencies (the tray application
# needs a desktop to run, but its libraries must all be there).
for program in $(grep -E '^/usr/bin/' "$work/files"); do
  missing=$(in_root ldd "$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program lacks libraries after the install: $missing"
done

step "vellowayd --version"
version=$(dpkg-deb --field "$package" Version)
reported=$(in_root vellowayd --version)
echo "$reported"
[ "$reported" = "vellowayd $version" ] || fail "vellowayd --version says '$reported', not $version"

step "vellowayd answers an invitation"
port=$(python3 -c 'import socket
# A free even port whose next one (the data port) is free too.
while True:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        control.bind(("127.0.0.1", 0))
        port = control.getsockname()[1]
        if port % 2 or port > 65000:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as data:
            try:
                data.bind(("127.0.0.1", port + 1))
            except OSError:
                continue
        print(port)
        break')
mkdir -p "$root/tmp/config/Velloway"
cat >"$root/tmp/config/Velloway/sessions.json" <<JSON
{"sessions": [{"id": "$(cat /proc/sys/kernel/random/uuid)", "name": "Package Test",
  "port": $port, "activateOnLaunch": true, "peers": []}]}
JSON
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root XDG_CONFIG_HOME=/tmp/config \
  vellowayd >"$work/vellowayd.out" 2>&1 </dev/null &
daemon=$!
for _ in $(seq 300); do
  grep -q "Waiting for connections" "$work/vellowayd.out" && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
grep -q "Waiting for connections" "$work/vellowayd.out" || {
  cat "$work/vellowayd.out" >&2
  fail "vellowayd did not start its session"
}
python3 "$source_folder/tests/package/invite.py" "$port" || {
  cat "$work/vellowayd.out" >&2
  fail "the installed vellowayd did not accept an invitation"
}
kill -TERM "$daemon"
status=0
wait "$daemon" || status=$?
daemon=
sed 's/^/  | /' "$work/vellowayd.out"
[ "$status" -eq 0 ] || fail "vellowayd exited with $status after SIGTERM"

step "validators on the installed files"
# The package's files matching an extended regular expression, at least one.
installed_files() {
  mapfile -t files < <(grep -E "$1" "$work/files")
  [ ${#files[@]} -gt 0 ] || fail "the package has no file matching $1"
}
installed_files '^/usr/share/applications/.*\.desktop$'
for file in "${files[@]}"; do
  output=$(desktop-file-validate "$root$file" 2>&1) || fail "desktop-file-validate: $output"
  [ -z "$output" ] || fail "desktop-file-validate $file: $output"
  echo "desktop-file-validate $file: valid"
done
installed_files '^/usr/share/metainfo/.*\.xml$'
for file in "${files[@]}"; do
  appstreamcli validate --no-net "$root$file" || fail "appstreamcli validate $file"
done
# systemd-analyze verifies user units only on the running system's paths, so it runs in the
# root, as on a Debian machine with systemd (which the minimal root lacks until now).
installed_files '^/usr/lib/systemd/user/.*\.service$'
in_root apt-get install -y -q --no-install-recommends systemd >"$work/systemd.log" 2>&1 || {
  cat "$work/systemd.log" >&2
  fail "apt-get install systemd failed"
}
mkdir -p "$root/tmp/runtime"
chmod 700 "$root/tmp/runtime"
for file in "${files[@]}"; do
  in_root XDG_RUNTIME_DIR=/tmp/runtime systemd-analyze verify --user "$file" ||
    fail "systemd-analyze verify --user $file"
  echo "systemd-analyze verify --user $file: valid"
done
installed_files '^/usr/share/man/man[1-8]/.*\.gz$'
for file in "${files[@]}"; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$root$file" 2>&1 >/dev/null) ||
    fail "man -l $file failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $file: $warnings"
  echo "man -l $file: $(MANWIDTH=80 man -l "$root$file" 2>/dev/null | wc -l) lines"
done

step "apt-get purge velloway"
in_root apt-get purge -y -q velloway >"$work/purge.log" 2>&1 || {
  cat "$work/purge.log" >&2
  fail "apt-get purge velloway failed"
}
left=()
while read -r path; do
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then
    # Folders the package shared with others (/usr/bin) stay; they belong to those.
    if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg -S "$path" >/dev/null 2>&1; then
      continue
    fi
    left+=("$path")
  fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after the purge: ${left[*]}"
status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' velloway 2>/dev/null || true)
case "$status" in
  "" | un* | pn*) ;;
  *) fail "dpkg still has velloway after the purge: '$status'" ;;
esac
echo "purged: none of the package's $(wc -l <"$work/files") paths is left"
step "done"

#!/usr/bin/env bash
# Runs one program on a real ALSA sequencer: inside a small virtual machine on Debian's stock
# kernel (package linux-image-amd64) with the sequencer modules loaded, for machines whose own
# kernel has no sound modules. The program and its shared libraries are copied into the
# machine's initramfs; its output comes back on the serial console, and this script exits with
# the program's status.
#
#   alsa-vm.sh [--with PATH]... [NAME=VALUE...] PROGRAM [ARGUMENTS...]
#
# --with PATH copies a further program, script or folder in, with the libraries its programs
# load (a name without a slash is looked up on PATH). NAME=VALUE pairs are set in the
# program's environment inside the machine. PROGRAM may be a script: /bin/sh, /usr/bin/env
# and the usual commands are busybox's there. The machine runs under TCG, qemu's emulator: no
# /dev/kvm needed (and early boot hung with KVM here). Loopback is up; nothing else is.
set -euo pipefail

boot_limit_seconds=${ALSA_VM_LIMIT_SECONDS:-600}
# The sequencer core and its dummy client ("Midi Through"); modules.dep adds what they need.
wanted_module=snd-seq-dummy

fail() {
  echo "alsa-vm: $*" >&2
  exit 1
}

further=()
while [ $# -ge 2 ] && [ "$1" = --with ]; do
  further+=("$2")
  shift 2
done
environment=()
while [ $# -gt 0 ] && [[ "$1" == [A-Za-z_]*=* ]]; do
  environment+=("$1")
  shift
done
[ $# -ge 1 ] || fail "usage: alsa-vm.sh [--with PATH]... [NAME=VALUE...] PROGRAM [ARGUMENTS...]"
program=$(readlink -f "$1")
shift
[ -x "$program" ] || fail "no program at $program"

command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 missing (package qemu-system-x86)"
busybox=$(command -v busybox) || fail "busybox missing (package busybox-static)"

# The newest installed Debian kernel that has the sequencer as modules.
kernel_version=
for modules in /lib/modules/*; do
  version=$(basename "$modules")
  if [ -f "/boot/vmlinuz-$version" ] && [ -f "$modules/modules.dep" ] &&
    grep -q "/$wanted_module\.ko" "$modules/modules.dep"; then
    kernel_version=$version
  fi
done
[ -n "$kernel_version" ] || fail "no kernel with ALSA sequencer modules (package linux-image-amd64)"
modules=/lib/modules/$kernel_version

work=$(mktemp -d "${TMPDIR:-/tmp}/alsa-vm.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules}
cp "$busybox" "$root/bin/busybox"

is_elf() {
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}

# Copies one file in at its own path: programs and libraries without their debugging sections
# and with every library they load, each at its own path too.
copy_file() {
  local file=$1
  mkdir -p "$root$(dirname "$file")"
  if ! is_elf "$file"; then
    cp -L "$file" "$root$file"
    return
  fi
  objcopy --strip-debug "$file" "$root$file"
  local library
  (ldd "$file" 2>/dev/null || true) | grep -o '/[^ ]*' | sort -u | while read -r library; do
    if [ ! -e "$root$library" ]; then
      mkdir -p "$root$(dirname "$library")"
      cp -L "$library" "$root$library"
    fi
  done
}

copy_in() {
  local path=$1
  case "$path" in
    */*) path=$(readlink -f "$path") ;;
    *) path=$(command -v "$path") || fail "no program '$1' on PATH" ;;
  esac
  [ -e "$path" ] || fail "nothing at $path"
  local file
  find "$path" -type f | while read -r file; do copy_file "$file"; done
}

copy_in "$program"
for path in "${further[@]}"; do
  copy_in "$path"
done
# alsa-lib reads its configuration to open "default".
mkdir -p "$root/usr/share/alsa"
cp /usr/share/alsa/alsa.conf "$root/usr/share/alsa/"

# The modules in loading order: a module's dependencies, deepest first, then the module;
# Debian 12 ships them plain, later releases compressed with xz.
dependencies=$(grep "/$wanted_module\.ko:" "$modules/modules.dep" | cut -d: -f2)
order=()
for module in $(echo "$dependencies" | tr ' ' '\n' | tac) \
  "$(grep -o "^[^:]*/$wanted_module\.ko" "$modules/modules.dep")"; do
  [ -n "$module" ] || continue
  name=$(basename "$module")
  case "$module" in
    *.xz) xz -dc "$modules/$module" >"$root/modules/${name%.xz}"; name=${name%.xz} ;;
    *) cp "$modules/$module" "$root/modules/$name" ;;
  esac
  order+=("$name")
done

{
  echo '#!/bin/busybox sh'
  echo '/bin/busybox --install -s /bin'
  echo 'export PATH=/bin:/usr/bin HOME=/tmp'
  echo 'mount -t proc proc /proc; mount -t sysfs sysfs /sys; mount -t devtmpfs dev /dev'
  echo 'mkdir -p /dev/shm /usr/bin && mount -t tmpfs shm /dev/shm'
  echo '[ -e /usr/bin/env ] || ln -s /bin/busybox /usr/bin/env'
  echo 'ip link set lo up'
  echo 'status=1'
  echo 'report() { echo "alsa-vm: exit status $status"; poweroff -f; }'
  for name in "${order[@]}"; do
    echo "insmod /modules/$name || { echo 'alsa-vm: insmod $name failed'; report; }"
  done
  echo '[ -e /dev/snd/seq ] || { echo "alsa-vm: no /dev/snd/seq"; report; }'
  echo 'echo "alsa-vm: sequencer ready"'
  for assignment in "${environment[@]}"; do
    printf 'export %q\n' "$assignment"
  done
  printf 'cd /tmp && %q' "$program"
  printf ' %q' "$@"
  echo ' </dev/null 2>&1'
  echo 'status=$?'
  echo 'report'
} >"$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio --quiet -o -H newc) >"$work/initramfs.cpio"

console=$work/console.log
echo "alsa-vm: booting $kernel_version"
status=0
timeout "$boot_limit_seconds" qemu-system-x86_64 -accel tcg -nographic -no-reboot -m 1024 \
  -nic none -kernel "/boot/vmlinuz-$kernel_version" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" </dev/null |
  tr -d '\r' | tee "$console" || status=$?
[ "$status" -eq 0 ] || fail "the machine did not finish (qemu or the time limit: status $status)"

reported=$(sed -n 's/^alsa-vm: exit status \([0-9]*\)$/\1/p' "$console" | tail -n 1)
[ -n "$reported" ] || fail "the machine ended without the program's status"
exit "$reported"

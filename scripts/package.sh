#!/usr/bin/env bash
# Builds the Debian package velloway_VERSION_ARCH.deb from the release build: everything the
# build installs (`cmake --install`), under /usr, with the dependencies dpkg-shlibdeps computes.
#   package.sh [--build FOLDER] [--out FOLDER]
# Without --build it first builds the release configuration (scripts/build.sh release) and
# packages build/release; --build packages FOLDER as it is built (the tests' release build).
# The package goes to --out (default: the build folder); the last line printed is its path.
set -euo pipefail

build=
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    *) echo "package.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
# Folders given are relative to where the script was started.
[ -z "$build" ] || build=$(realpath "$build")
[ -z "$out" ] || out=$(realpath -m "$out")
cd "$(dirname "$0")/.."
if [ -z "$build" ]; then
  bash scripts/build.sh release
  build=$PWD/build/release
fi
[ -f "$build/CPackConfig.cmake" ] || {
  echo "package.sh: $build is not a configured build folder" >&2
  exit 1
}
out=${out:-$build}

mkdir -p "$out/cpack"
rm -f "$out"/cpack/velloway_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  echo "package.sh: cpack failed" >&2
  exit 1
}
packages=("$out"/cpack/velloway_*.deb)
[ -f "${packages[0]}" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
mv -f "${packages[0]}" "$out/"
echo "$out/$(basename "${packages[0]}")"

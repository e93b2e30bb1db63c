#!/usr/bin/env bash
# Makes signed releases of Velloway from a build.
#   release.sh new-key KEYFILE
#       writes a new Ed25519 signing key to KEYFILE (mode 0600; an existing file is never
#       overwritten) and prints its public key in Base64
#   release.sh make --version V --key KEYFILE --site URL --out DIR [--build B]
#       turns the build B (default build/release) into DIR/Velloway/ (the bundle: bin/,
#       Info.json stamped with V, the site and the public key, and the seal CodeResources),
#       DIR/downloads/Velloway-V.zip and its feed DIR/downloads/latest.json (with the
#       archive's size as "length"). Serve DIR at URL.
# Keep the signing key out of the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
identifier=io.github.velloway.Velloway

usage() {
  sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

die() {
  echo "release: $*" >&2
  exit 1
}

tool() {
  local program="$build/src/velloway/velloway-release"
  [ -x "$program" ] || die "$program is missing; build first (bash scripts/build.sh release)"
  "$program" "$@"
}

make_release() {
  local version="" key="" site="" out=""
  while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
      --version) version=$2 ;;
      --key) key=$2 ;;
      --site) site=$2 ;;
      --out) out=$2 ;;
      --build) build=$(cd "$2" && pwd) ;;
      *) usage ;;
    esac
    shift 2
  done
  [ -n "$version" ] && [ -n "$key" ] && [ -n "$site" ] && [ -n "$out" ] || usage
  # The version names the archive: no path separators or spaces in it.
  [[ "$version" =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]] || die "'$version' is not a version"
  [ -r "$key" ] || die "can't read the key $key"

  local bundle="$out/Velloway" archive="$out/downloads/Velloway-$version.zip"
  rm -rf "$bundle"
  mkdir -p "$bundle/bin" "$out/downloads"
  install -m 0755 -s "$build/src/velloway/velloway" "$build/src/vellowayd/vellowayd" "$bundle/bin/"
  tool info "$identifier" "$version" "$site" "$key" >"$bundle/Info.json"
  tool seal "$key" "$bundle"
  rm -f "$archive"
  (cd "$out" && zip -q -r -X "downloads/Velloway-$version.zip" Velloway)
  local signature
  signature=$(tool sign "$key" "$archive")
  tool feed "$version" "${site%/}/downloads/Velloway-$version.zip" "$signature" \
    "$(stat -c %s "$archive")" >"$out/downloads/latest.json"
  echo "release: $bundle, $archive and $out/downloads/latest.json"
}

case "${1:-}" in
  new-key)
    [ $# -eq 2 ] || usage
    tool new-key "$2"
    ;;
  make)
    shift
    make_release "$@"
    ;;
  *) usage ;;
esac

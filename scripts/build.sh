#!/usr/bin/env bash
# Configures and builds one configuration: build.sh <name> [cmake --build options], where
# name is
#   release  optimised, warnings as errors
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors
#   tsan     ThreadSanitizer, warnings as errors
#   fuzz     clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:-release}
shift || true
case "$name" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOWAY_WERROR=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DVELLOWAY_WERROR=ON -DVELLOWAY_SANITIZE=ON -DVELLOWAY_BENCH=OFF) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOWAY_WERROR=ON -DVELLOWAY_SANITIZE_THREAD=ON
              -DVELLOWAY_BENCH=OFF) ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVELLOWAY_FUZZ=ON
              -DVELLOWAY_SANITIZE=ON -DVELLOWAY_BENCH=OFF) ;;
  *) echo "build.sh: unknown configuration '$name'" >&2; exit 2 ;;
esac

cmake -S . -B "build/$name" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$name" "$@"

#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs the whole
# suite: the normal build, the sanitizer build, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev
          libvterm-dev tmux bash libasound2 libasound2-dev
          dpkg-dev file man-db groff-base)
if [ "$(id -u)" -eq 0 ]; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
fi

jobs=$(( $(nproc) * 2 ))

cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$jobs"

# As a packager builds it: optimised, warnings as errors so that none comes
# back at -O3; then the install tree, the man page and the Debian package.
cmake --preset release
cmake --build --preset release
ctest --preset release -j "$jobs"
./scripts/check_install.sh build-release

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize -j "$jobs"

cmake --preset fuzz
cmake --build --preset fuzz
# New inputs go into a copy, so the checked-in seeds stay as they are.
rm -rf build-fuzz/corpus && cp -r fuzz/corpus build-fuzz/corpus
./build-fuzz/read_number_fuzz -max_total_time=60 -print_final_stats=1 \
  build-fuzz/corpus >/dev/null 2>build-fuzz/fuzz.log || { cat build-fuzz/fuzz.log; exit 1; }
grep -E "stat::number_of_executed_units" build-fuzz/fuzz.log || true

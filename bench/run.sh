#!/usr/bin/env bash
# Builds pause in Release, with the usual epoll waiter, with the ppoll one
# and with the shared C++ run-time, and runs them as whole processes beside
# the floor (C programs doing the same visible work) and the commands a
# script would run in their place; prints one table (about seven minutes).
# Its samples land in build-bench/data, for bench/pictures.sh.
#   bench/run.sh [--quick]    --quick: fewer samples, for a first look
set -euo pipefail
cd "$(dirname "$0")/.."
release=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPAUSE_BENCHMARKS=ON)
cmake -S . -B build-bench "${release[@]}" >/dev/null
cmake -S . -B build-bench-ppoll "${release[@]}" -DPAUSE_PPOLL_WAITER=ON >/dev/null
# As Debian links it: the C++ run-time shared, for its start-up only.
cmake -S . -B build-bench-shared "${release[@]}" -DPAUSE_STATIC_RUNTIME=OFF >/dev/null
# Without the tests, all is the program, the floor and the benchmarks.
cmake --build build-bench >/dev/null
cmake --build build-bench-ppoll --target pause_program >/dev/null
cmake --build build-bench-shared --target pause_program floor_return_cxx \
  >/dev/null
mkdir -p build-bench/data
./build-bench/whole_command build-bench/pause build-bench/floor_return \
  build-bench/floor_countdown build-bench/data "$@" \
  --ppoll build-bench-ppoll/pause \
  --shared build-bench-shared/pause build-bench-shared/floor_return_cxx |
  tee build-bench/table.txt

#!/usr/bin/env bash
# Builds pause in Release and runs it as whole processes beside the commands
# a script would run in its place; prints one table (about three minutes).
# Its samples land in build-bench/data, for bench/pictures.sh.
#   bench/run.sh [--quick]    --quick: fewer samples, for a first look
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target pause_program whole_command >/dev/null
mkdir -p build-bench/data
./build-bench/whole_command build-bench/pause build-bench/data "$@" | tee build-bench/table.txt

#!/usr/bin/env bash
# Runs a Windows test program under wine inside a console of 80 by 25: wine
# gives a program the console of the terminal it starts on, so the program
# starts on a pseudo-terminal of script(1), its own output going to a file
# that is shown afterwards. Usage: on_console.sh emulator... program args...
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# script's input: a FIFO held open here, which never gives a byte or an end
# of file (at the end of its input script would send the terminal's EOF
# character, which the console would turn into a key record).
mkfifo "$dir/input"
exec 3<>"$dir/input"
command=$(printf '%q ' "$@")
script -qec "stty rows 25 cols 80; $command >$dir/log 2>&1" /dev/null <&3 >/dev/null
status=$?
exec 3<&-
cat "$dir/log"
# A test program that the console's Ctrl-C ends may still exit with 0.
if grep -q '^\[ RUN      \]' "$dir/log" && ! grep -q '^\[==========\] .* ran\.' "$dir/log"; then
  echo "on_console.sh: the test program ended before its summary" >&2
  exit 1
fi
exit $status

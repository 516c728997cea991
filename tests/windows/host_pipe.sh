#!/bin/sh
# pause.exe 1 with standard input a pipe of the host system whose writer
# stays open and silent, as `sleep 60 | wine pause.exe 1` gives it: wine's
# handle for it is a pipe that cannot be looked into, and a read of it
# would wait for the writer. The countdown must end on time with its
# stream, status 0. Usage: host_pipe.sh emulator... pause.exe
set -u
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
# The writer is this shell: a FIFO held open for reading and writing, which
# never gives a byte or an end of file.
mkfifo "$dir/input"
exec 3<>"$dir/input"
start=$(date +%s)
timeout 60 "$@" 1 <"$dir/input" >"$dir/out" 3>&-
status=$?
seconds=$(( $(date +%s) - start ))
exec 3>&-
expected=$(printf '\r\nPausing for  1 seconds...Pausing for  0 seconds...%28s\r\n' '' | od -An -c)
got=$(od -An -c <"$dir/out")
failed=0
if [ "$status" -ne 0 ]; then
  echo "status $status (124: it did not end within 60 s)"; failed=1
fi
if [ "$got" != "$expected" ]; then
  printf 'stream:\n%s\nexpected:\n%s\n' "$got" "$expected"; failed=1
fi
# Two waits of 18 ticks; above, only a bound against a hang: wine took up
# to 3.6 s to start and end a program on a loaded machine.
if [ "$seconds" -gt 20 ]; then
  echo "took $seconds s"; failed=1
fi
exit $failed

#!/bin/sh
# Runs a Windows program under wine in a prefix of the build's own, or
# makes the prefix.
# Usage: run_under_wine.sh prefix wine program args...
#        run_under_wine.sh prefix wine --init
#
# wine's own processes of a prefix (its server, the services, the desktop)
# are started by whichever program needs them first, and keep its standard
# output and error open after it has ended; the desktop is started again
# whenever it has had no program for a while, and where two programs start
# it at once one of the two never ends. A build step or a test whose
# output they hold never ends for ninja or ctest. So the program writes to
# files of its own, shown once it has ended; and the server stays 15 s
# after the prefix's last program, which spares the next one its start.
prefix=$1
wine=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all
# The server beside the wine loader, as the wine package's own script
# finds it.
server=wineserver
for candidate in "$(dirname "$wine")/wineserver64" "$(dirname "$wine")/wineserver"; do
  if [ -x "$candidate" ]; then server=$candidate; break; fi
done
if [ "$1" = --init ]; then
  # The prefix is complete (its services set up, its registry written) once
  # its server has ended: on a server still booting it the tone's tests
  # recorded nothing. Should a process of wine's own never end, the server
  # ends them all, every one started here.
  "$wine" wineboot.exe --init </dev/null >/dev/null 2>&1
  status=$?
  timeout 120 "$server" -w || "$server" -k
  exit $status
fi
# The server wants its prefix's folder; wine fills an empty one. Starting
# it fails where it runs already, which is as good.
mkdir -p "$prefix"
"$server" -p15 </dev/null >/dev/null 2>&1
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
"$wine" "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status

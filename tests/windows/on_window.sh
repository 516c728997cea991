#!/usr/bin/env bash
# Runs a Windows test program under wine with an X display of its own, a
# virtual one (Xvfb), so that the console the program allocates is wine's
# windowed console, whose screen buffer is larger than its window as on
# Windows. Usage: on_window.sh wine-prefix wine program args...
set -u
prefix=$1
shift
dir=$(mktemp -d)
xvfb_pid=
cleanup() {
  # Only the X server started here.
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
# Xvfb takes the first free display and writes its number: no clash with
# the displays of anything else on the machine.
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" \
  >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t 30 display <"$dir/display" || true
if [ -z "$display" ]; then
  echo "on_window.sh: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
# The server beside the wine loader, as the wine package's own script
# finds it.
wine_dir=$(dirname "$1")
server=wineserver
for candidate in "$wine_dir/wineserver64" "$wine_dir/wineserver"; do
  if [ -x "$candidate" ]; then server=$candidate; break; fi
done
export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY=":$display"
"$@"
status=$?
# wine's own processes of the prefix (the desktop, the console) end with
# its server, a few seconds after the program: before their display does.
# Now and then one of them never ends: then the server ends them, all of
# them started by this test.
timeout 60 "$server" -w || "$server" -k
exit $status

#!/usr/bin/env bash
# Checks what a user installs from a build tree: `cmake --install` with a
# prefix and DESTDIR, the man page, and the Debian package (installed,
# run and removed again when run as root).
#   scripts/check_install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR}
fail() { echo "check_install: $*" >&2; exit 1; }

# What `pause -1` writes with its output redirected: the blank line and the
# blanked line, and no wait.
expected_output=$'\r\n                            \r\n'
check_runs() {
  local output
  output=$("$1" -1 </dev/null; echo .)
  [ "${output%.}" = "$expected_output" ] || fail "$1 -1 wrote: $(printf %q "${output%.}")"
}

# The install tree: GNU layout under the prefix, inside DESTDIR.
stage="$PWD/$build/stage"
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/pause-check >/dev/null
tree=$(cd "$stage" && find . ! -type d | sort)
expected_tree="./opt/pause-check/bin/pause
./opt/pause-check/share/doc/pause/README.md
./opt/pause-check/share/man/man1/pause.1"
[ "$tree" = "$expected_tree" ] || fail "install tree is"$'\n'"$tree"
check_runs "$stage/opt/pause-check/bin/pause"

# The man page, as man renders it: no warning at all.
warnings=$(man --warnings -E UTF-8 -l "$stage/opt/pause-check/share/man/man1/pause.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings:"$'\n'"$warnings"

# The package: its files, its metadata, and a round trip through dpkg.
rm -f "$build"/pause_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pause_*.deb)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected_files="./usr/bin/pause
./usr/share/doc/pause/README.md
./usr/share/man/man1/pause.1"
[ "$files" = "$expected_files" ] || fail "package holds"$'\n'"$files"
[ "$(dpkg-deb -f "$deb" Package)" = pause ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Recommends)" = libasound2 ] || fail "Recommends"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ] ||
  fail "Maintainer or Description missing"

if [ "$(id -u)" -ne 0 ]; then
  echo "check_install: not root, the package is not installed"
  exit 0
fi
dpkg -i "$deb" >/dev/null
check_runs /usr/bin/pause
# A minimal image may tell dpkg to leave documentation out (path-exclude).
if [ -e /usr/share/man/man1/pause.1 ]; then
  man -w pause >/dev/null || fail "man does not find the installed page"
else
  echo "check_install: dpkg left the man page out here (path-exclude)"
fi
dpkg -r pause >/dev/null
[ ! -e /usr/bin/pause ] && [ ! -e /usr/share/man/man1/pause.1 ] || fail "dpkg -r left files"
echo "check_install: install tree, man page and package are as expected"

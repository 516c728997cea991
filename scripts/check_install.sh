#!/usr/bin/env bash
# Checks what a user installs from a build tree: one version in every place
# that gives it, `cmake --install` with a prefix and DESTDIR (stripped on
# request) and its uninstall, the man page, and the Debian package as
# dpkg-buildpackage makes it from the tracked tree: lintian,
# hardening-check, and (as root) a round trip through dpkg with the
# package's autopkgtest; and the arm64 package, cross-built, with lintian
# and its hardening.
#   scripts/check_install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR}
fail() { echo "check_install: $*" >&2; exit 1; }

# What `pause -1` writes with its output redirected: the blank line and the
# blanked line, and no wait.
expected_output=$'\r\n                            \r\n'
check_runs() {  # the program, after the emulator that runs it if any
  local output
  output=$("$@" -1 </dev/null; echo .)
  [ "${output%.}" = "$expected_output" ] || fail "$* -1 wrote: $(printf %q "${output%.}")"
}
has_symbols() { readelf -S "$1" | grep -q '\.symtab'; }

# One version everywhere: the project's, the Debian package's upstream
# version, the newest entry of the changelog, the man page's, and the file
# names that the README and doc/ give (the package's with its revision).
version=$(sed -n 's/^project(pause VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
debian_version=$(dpkg-parsechangelog -S Version)
versions="debian/changelog ${debian_version%-*}
CHANGELOG.md $(sed -n 's/^## \([^ ]*\) - .*/\1/p' CHANGELOG.md | head -1)
doc/pause.1 $(sed -n 's/^\.TH PAUSE 1 [^ ]* "pause \([^"]*\)".*/\1/p' doc/pause.1)"
while read -r file found; do
  [ "$found" = "$version" ] || fail "$file gives version '$found', CMakeLists.txt $version"
done <<<"$versions"
for found in $(grep -ohE 'pause[a-z-]*[-_][0-9]+\.[0-9]+\.[0-9]+' README.md doc/*.md | grep -oE '[0-9.]+$'); do
  [ "$found" = "$version" ] || fail "README.md or doc/ names version $found, CMakeLists.txt $version"
done
for found in $(grep -ohE 'pause[a-z-]*_[0-9]+\.[0-9]+\.[0-9]+-[0-9]+_' README.md doc/*.md | grep -oE '[0-9.]+-[0-9]+'); do
  [ "$found" = "$debian_version" ] || fail "README.md or doc/ names package $found, debian/changelog $debian_version"
done

# The install tree: GNU layout under the prefix, inside DESTDIR, with what
# the README's links name where they point.
stage="$PWD/$build/stage"
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/pause-check >/dev/null
tree=$(cd "$stage" && find . ! -type d | sort)
expected_tree="./opt/pause-check/bin/pause
./opt/pause-check/share/doc/pause/CHANGELOG.md
./opt/pause-check/share/doc/pause/LICENSE
./opt/pause-check/share/doc/pause/README.md
./opt/pause-check/share/doc/pause/doc/benchmark.md
./opt/pause-check/share/doc/pause/doc/countdown.svg
./opt/pause-check/share/doc/pause/doc/development.md
./opt/pause-check/share/doc/pause/doc/lateness.svg
./opt/pause-check/share/doc/pause/doc/macos.md
./opt/pause-check/share/doc/pause/doc/prompt.svg
./opt/pause-check/share/doc/pause/doc/terminal.md
./opt/pause-check/share/doc/pause/doc/tone.md
./opt/pause-check/share/doc/pause/doc/windows.md
./opt/pause-check/share/man/man1/pause.1"
[ "$tree" = "$expected_tree" ] || fail "install tree is"$'\n'"$tree"
docdir=$stage/opt/pause-check/share/doc/pause
for linked in $(grep -o '](doc/[^)#]*' README.md | cut -c3- | sort -u); do
  [ -f "$docdir/$linked" ] || fail "the installed README's $linked is not there"
done
check_runs "$stage/opt/pause-check/bin/pause"
has_symbols "$stage/opt/pause-check/bin/pause" || fail "plain install stripped the program"
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/pause-check --strip >/dev/null
! has_symbols "$stage/opt/pause-check/bin/pause" || fail "--strip left the symbol table"
check_runs "$stage/opt/pause-check/bin/pause"

# The man page, as man renders it: no warning at all.
warnings=$(man --warnings -E UTF-8 -l "$stage/opt/pause-check/share/man/man1/pause.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings:"$'\n'"$warnings"

# The uninstall takes the staged files away, not the live paths that the
# manifest names, and leaves only the shared folders.
DESTDIR="$stage" scripts/uninstall.sh "$build" >/dev/null
left=$(cd "$stage" && find . | sort)
expected_left=".
./opt
./opt/pause-check
./opt/pause-check/bin
./opt/pause-check/share
./opt/pause-check/share/doc
./opt/pause-check/share/man
./opt/pause-check/share/man/man1"
[ "$left" = "$expected_left" ] || fail "uninstall left"$'\n'"$left"
rm -rf "$stage"

# The package, built the Debian way from a copy of the tracked files (as a
# fresh clone has them), so that no build tree of ours leaks in: source and
# binary packages, then the binary once more elsewhere.
build_package() {  # folder, dpkg-buildpackage's options
  rm -rf "$1"
  mkdir -p "$1/pause"
  git ls-files -z -c -o --exclude-standard | tar --null -T - -c | tar -x -C "$1/pause"
  # The upstream tarball: the same files without debian/.
  tar -C "$1/pause" --exclude=./debian --sort=name --transform "s|^\.|pause-${debian_version%-*}|" \
    -cJf "$1/pause_${debian_version%-*}.orig.tar.xz" .
  (cd "$1/pause" && dpkg-buildpackage -us -uc "${@:2}" >"$1/build.log" 2>&1) ||
    { tail -40 "$1/build.log"; fail "dpkg-buildpackage failed"; }
}
pkg="$PWD/$build/debian-package"
# The source package too, so that lintian sees it.
build_package "$pkg"
deb=$(ls "$pkg"/pause_*_*.deb)
# Reproducible: the same bytes from another folder, at another time, and
# without the unit tests (the nocheck profile), which then build nothing
# but the program.
build_package "$pkg-again/elsewhere" -b -Pnocheck
cmp -s "$deb" "$pkg-again/elsewhere/${deb##*/}" || fail "a second build made another .deb"
built=$(cd "$pkg-again/elsewhere/pause" && find obj-* -maxdepth 1 -type f -executable | sort)
[ "$built" = "$(cd "$pkg-again/elsewhere/pause" && ls -d obj-*)/pause" ] ||
  fail "the nocheck build made"$'\n'"$built"
rm -rf "$pkg-again"
changes=$(ls "$pkg"/pause_*_*.changes)
tags=$(lintian --pedantic --fail-on error,warning "$changes" 2>/dev/null) ||
  fail "lintian:"$'\n'"$tags"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected_files="./usr/bin/pause
./usr/share/doc/pause/README.md.gz
./usr/share/doc/pause/changelog.Debian.gz
./usr/share/doc/pause/changelog.gz
./usr/share/doc/pause/copyright
./usr/share/doc/pause/doc/benchmark.md.gz
./usr/share/doc/pause/doc/countdown.svg
./usr/share/doc/pause/doc/development.md.gz
./usr/share/doc/pause/doc/lateness.svg
./usr/share/doc/pause/doc/macos.md.gz
./usr/share/doc/pause/doc/prompt.svg
./usr/share/doc/pause/doc/terminal.md.gz
./usr/share/doc/pause/doc/tone.md.gz
./usr/share/doc/pause/doc/windows.md.gz
./usr/share/lintian/overrides/pause
./usr/share/man/man1/pause.1.gz"
[ "$files" = "$expected_files" ] || fail "package holds"$'\n'"$files"
[ "$(dpkg-deb -f "$deb" Recommends)" = libasound2 ] || fail "Recommends"
dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' || fail "not linked against the system's libstdc++"
# Control-flow protection needs the C library's start files to carry the
# CET note too; where they do not (Debian 12), no program can pass that line.
program=$pkg/pause/debian/pause/usr/bin/pause
cet=()
readelf -n "$(gcc -print-file-name=crt1.o)" | grep -q 'x86 feature: IBT, SHSTK' || cet=(--nocfprotection)
hardening-check "${cet[@]}" "$program" >/dev/null || { hardening-check "$program"; fail "hardening-check"; }

# The arm64 package, cross-built as a porter would (the arm64 libraries and
# the aarch64 compiler that scripts/test.sh installs): the same files and
# lintian's word, and its hardening. hardening-check reads stack clash and
# control-flow protection from x86 code alone (it finds the one unknown,
# the other missing); on arm64 the compiler is seen to have been asked for
# both, and pointer authentication is seen in the code.
# (Branch target identification is not switched on in the program's
# header, which needs the C library's start files to carry it too, as they
# do not in Debian 12.) Then the program runs under qemu-user.
# Without its unit tests (nocheck), as cross builds are: these programs do
# not run on the build machine, and the arm64 preset runs them under
# qemu-user.
build_package "$pkg-arm64" -a arm64 -B -Pnocheck
arm_deb=$(ls "$pkg-arm64"/pause_*_arm64.deb)
tags=$(lintian --pedantic --fail-on error,warning "$pkg-arm64"/pause_*_arm64.changes 2>/dev/null) ||
  fail "lintian (arm64):"$'\n'"$tags"
[ "$(dpkg-deb -c "$arm_deb" | awk '$1 !~ /^d/ {print $6}' | sort)" = "$expected_files" ] ||
  fail "the arm64 package holds other files"
dpkg-deb -f "$arm_deb" Depends | grep -q 'libstdc++6' || fail "arm64: not linked against the system's libstdc++"
arm_program=$pkg-arm64/pause/debian/pause/usr/bin/pause
hardening-check --nocfprotection "$arm_program" >/dev/null 2>&1 ||
  { hardening-check "$arm_program"; fail "hardening-check (arm64)"; }
grep -q -- '-fstack-clash-protection -mbranch-protection=standard' "$pkg-arm64/build.log" ||
  fail "arm64: the compiler was not asked for stack clash and branch protection"
aarch64-linux-gnu-objdump -d "$arm_program" | grep paciasp >/dev/null ||
  fail "arm64: no pointer authentication in the code"
check_runs qemu-aarch64 "$arm_program"
rm -rf "$pkg-arm64"

if [ "$(id -u)" -ne 0 ]; then
  echo "check_install: not root, the package is not installed"
  exit 0
fi
dpkg -i "$deb" >/dev/null
check_runs /usr/bin/pause
# The package's own tests of the installed program, on this machine.
autopkgtest "$deb" "$pkg"/pause_*.dsc -- null >"$pkg/autopkgtest.log" 2>&1 ||
  { tail -40 "$pkg/autopkgtest.log"; fail "autopkgtest failed"; }
# A minimal image may tell dpkg to leave documentation out (path-exclude).
if [ -e /usr/share/man/man1/pause.1.gz ]; then
  man -w pause >/dev/null || fail "man does not find the installed page"
else
  echo "check_install: dpkg left the man page out here (path-exclude)"
fi
dpkg -P pause >/dev/null
[ ! -e /usr/bin/pause ] && [ ! -e /usr/share/doc/pause ] || fail "dpkg -P left files"
echo "check_install: version, install tree, uninstall, man page and package are as expected"

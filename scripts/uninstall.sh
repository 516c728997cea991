#!/usr/bin/env bash
# Removes what the last `cmake --install BUILD_DIR` installed: the files
# that its manifest names, inside DESTDIR when that is set (the manifest
# names them without it, so give the same DESTDIR as the install), and the
# documentation's own folders, the README's and its doc/. The folders
# shared with other programs (bin, share/man/man1, share/doc and their
# parents) stay, even where the install made them.
#   [DESTDIR=STAGE] scripts/uninstall.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
manifest=$build/install_manifest.txt
[ -f "$manifest" ] || { echo "uninstall: no $manifest: nothing was installed from $build" >&2; exit 1; }
root=${DESTDIR-}
docdir=
# The manifest's last line has no line end.
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  rm -fv -- "$root$file"
  case $file in */README.md) docdir=${file%/README.md} ;; esac
done <"$manifest"
if [ -n "$docdir" ]; then
  for folder in "$root$docdir/doc" "$root$docdir"; do
    [ ! -d "$folder" ] || rmdir -v --ignore-fail-on-non-empty -- "$folder"
  done
fi

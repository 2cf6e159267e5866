#!/bin/sh
# Builds the program twice, from two copies of the tree in two folders of
# different names, and compares the binaries byte for byte. The date on the
# main window is the last commit's (SOURCE_DATE_EPOCH), as a distribution's
# build sets it. Not part of `make test`: two builds take minutes on two
# cores. Status 0 when the two are the same.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/vortalis-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

for copy in one/src another-folder/vortalis-copy; do
    mkdir -p "$work/$copy"
    # The tracked files as they are in the working tree, edits included.
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 cp --parents -t "$work/$copy")
    (cd "$work/$copy" &&
        cmake --preset default >/dev/null &&
        cmake --build --preset program -j "$jobs" >/dev/null)
done
a="$work/one/src/build/default/vortalis"
b="$work/another-folder/vortalis-copy/build/default/vortalis"
date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y')
if ! grep -qaF "$date" "$a"; then
    echo "reproducible: the build's date is not \"$date\"" >&2
    exit 1
fi
if cmp "$a" "$b"; then
    echo "reproducible: the two builds are the same $(wc -c <"$a") bytes, dated $date"
else
    echo "reproducible: the two builds differ" >&2
    exit 1
fi

#!/bin/sh
# Prepares the demo directory from pristine data and starts the installer in
# it. Run by `make demo` after the build.
#
#   build/demo/DOOM.WAD      a copy of freedoom2.wad (or a small IWAD of our own)
#   build/demo/VORTALIS.CFG  the monsters' sprite runs
#   build/demo/VORTALIS.FUN  those runs, recoloured, built by the program's make mode
#   build/demo/ref/doom2.wad the pristine IWAD, as deutex's main IWAD
#   build/demo-make/         where the patch set was built (DOOM.WAD recoloured)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${VORTALIS_BUILD:-$root/build/default}
demo="$root/build/demo"
scratch="$root/build/demo-make"
iwad=${VORTALIS_IWAD:-/usr/share/games/doom/freedoom2.wad}

for tool in vortalis vortalis-recolour vortalis-wadgen; do
    if [ ! -x "$bin/$tool" ]; then
        echo "demo.sh: $bin/$tool is missing; run 'make demo'" >&2
        exit 1
    fi
done

rm -rf "$demo" "$scratch"
mkdir -p "$demo/ref" "$scratch"

if [ -r "$iwad" ]; then
    cp "$iwad" "$demo/DOOM.WAD"
    # deutex wants a main IWAD by a name it knows.
    ln -s "$iwad" "$demo/ref/doom2.wad"
    # Every monster's frames: the runs of their sprite names.
    runs="POSS SPOS CPOS TROO SARG HEAD SKUL BOSS BOS2 PAIN SKEL FATT BSPI CYBR SPID VILE KEEN SSWV"
    echo "Doom WAD: a copy of $iwad"
else
    "$bin/vortalis-wadgen" sample "$demo/DOOM.WAD"
    runs=""
    cp "$demo/DOOM.WAD" "$demo/ref/doom2.wad"
    echo "Doom WAD: $iwad cannot be read; using a small IWAD of our own"
fi
# $runs is a list of words on purpose.
# shellcheck disable=SC2086
"$bin/vortalis-wadgen" config "$demo/DOOM.WAD" $runs > "$demo/VORTALIS.CFG"
cp "$demo/VORTALIS.CFG" "$scratch/VORTALIS.CFG"
# Relative names: the program's file layer takes paths of at most 47 characters.
(cd "$root/build" && "$bin/vortalis-recolour" demo/DOOM.WAD demo-make/DOOM.WAD)

# The patch set comes from the program's own make mode, run headless with its
# keys on standard input (tools/keys.sh).
. "$root/tools/keys.sh"
if ! (cd "$scratch" && keys_build | "$bin/vortalis" M > "$scratch/make.log" 2>&1); then
    echo "demo.sh: the make-mode build failed; see $scratch/make.log" >&2
    tail -n 5 "$scratch/make.log" >&2
    exit 1
fi
if [ ! -s "$scratch/VORTALIS.FUN" ]; then
    echo "demo.sh: the make-mode build wrote no VORTALIS.FUN; see $scratch/make.log" >&2
    exit 1
fi
cp "$scratch/VORTALIS.FUN" "$demo/VORTALIS.FUN"

frames=$(awk 'NR > 1 { n += $2 } END { print n + 0 }' "$demo/VORTALIS.CFG")
echo "Patch set: $(head -n 1 "$demo/VORTALIS.CFG") sprite runs, $frames frames, recoloured"
echo "Demo directory: $demo"
echo "Choose \"Install\" to put the recoloured frames into DOOM.WAD."
cd "$demo"
exec "$bin/vortalis" "$@"

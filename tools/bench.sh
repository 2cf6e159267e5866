#!/bin/sh
# The benchmark: prepares real-sized data in build/bench and measures whole
# runs of the program against baselines run in the same loop. Not a test.
# BENCH_RUNS and BENCH_WARMUP set the number of timed runs and warm-up runs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${VORTALIS_BUILD:-$root/build/default}
out="$root/build/bench"
iwad=/usr/share/games/doom/freedoom2.wad
runs=${BENCH_RUNS:-11}
warmup=${BENCH_WARMUP:-2}

for tool in vortalis vortalis-recolour vortalis-wadgen vortalis-benchrun; do
    if [ ! -x "$bin/$tool" ]; then
        echo "bench.sh: $bin/$tool is missing; run 'make bench'" >&2
        exit 1
    fi
done
if [ ! -r "$iwad" ]; then
    echo "bench.sh: $iwad is needed (Debian package freedoom)" >&2
    exit 1
fi

. "$root/tools/keys.sh"
rm -rf "$out"
mkdir -p "$out"
keys_install > "$out/install.keys"
keys_build > "$out/build.keys"

# Builds the patch set of directory $1 (DOOM.WAD and VORTALIS.CFG in it).
build_in() {
    if ! (cd "$1" && "$bin/vortalis" M < "$out/build.keys" > make.log 2>&1) ||
        [ ! -s "$1/VORTALIS.FUN" ]; then
        echo "bench.sh: the make-mode build in $1 failed; see $1/make.log" >&2
        exit 1
    fi
}

echo "Preparing the data in $out ..."
cp "$iwad" "$out/pristine.wad"

# The full patch set: every sprite run of the recoloured IWAD.
mkdir "$out/build"
# Relative names: the program's file layer takes paths of at most 47 characters.
(cd "$out" && "$bin/vortalis-recolour" pristine.wad build/DOOM.WAD > /dev/null)
"$bin/vortalis-wadgen" config "$out/build/DOOM.WAD" > "$out/build/VORTALIS.CFG"
build_in "$out/build"
frames=$(awk 'NR > 1 { n += $2 } END { print n + 0 }' "$out/build/VORTALIS.CFG")

mkdir "$out/install"
cp "$out/pristine.wad" "$out/install/DOOM.WAD"
cp "$out/build/VORTALIS.FUN" "$out/install/VORTALIS.FUN"

# Scaling with the WAD's size: the same 10 frames into the 28 MB IWAD and
# into a 1 MB IWAD that holds them.
mkdir "$out/ten" "$out/big" "$out/small"
cp "$out/build/DOOM.WAD" "$out/ten/DOOM.WAD"
printf '1\nPOSSA1 10\n' > "$out/ten/VORTALIS.CFG"
build_in "$out/ten"
cp "$out/pristine.wad" "$out/big/DOOM.WAD"
"$bin/vortalis-wadgen" subset "$out/pristine.wad" "$out/small/DOOM.WAD" 1048576 POSSA1 10
cp "$out/ten/VORTALIS.FUN" "$out/big/VORTALIS.FUN"
cp "$out/ten/VORTALIS.FUN" "$out/small/VORTALIS.FUN"

# Scaling with the configuration: 5000 and 50 records spread over a WAD of
# 32767 records.
mkdir "$out/many5000" "$out/many50"
"$bin/vortalis-wadgen" numbered "$out/many5000/DOOM.WAD" 32767 32
cp "$out/many5000/DOOM.WAD" "$out/many50/DOOM.WAD"
"$bin/vortalis-wadgen" spread "$out/many5000/DOOM.WAD" 5000 > "$out/many5000/VORTALIS.CFG"
"$bin/vortalis-wadgen" spread "$out/many50/DOOM.WAD" 50 > "$out/many50/VORTALIS.CFG"
build_in "$out/many5000"
build_in "$out/many50"

# A terminal for the program: a tmux server of the benchmark's own.
sock="$out/tmux.sock"
tmux -S "$sock" -f /dev/null new-session -d -s bench -x 80 -y 25 "sleep 86400"
tmux -S "$sock" set-option -g remain-on-exit on
trap 'tmux -S "$sock" kill-server 2>/dev/null || true' EXIT
mkfifo "$out/go"

# Each measured run must do the whole work: one untimed run of each install
# first, checked on the backup it leaves (one named slot per frame).
check_backup() {
    named=$("$bin/vortalis-wadgen" named "$1/BACKUP.WAD" 2>/dev/null || echo none)
    if [ "$named" != "$2" ]; then
        echo "bench.sh: the install in $1 backed up $named frames, not $2" >&2
        exit 1
    fi
}
check_install() {
    rm -f "$out/$1/BACKUP.WAD"
    if ! (cd "$out/$1" && "$bin/vortalis" < "$out/install.keys" > /dev/null 2>&1); then
        echo "bench.sh: the install in $out/$1 failed" >&2
        exit 1
    fi
    check_backup "$out/$1" "$2"
}
check_install install "$frames"
check_install big 10
check_install small 10
rm -f "$out/install/BACKUP.WAD"
"$root/tools/bench_pane.sh" "$sock" "$out" "$out/install" "$bin"
check_backup "$out/install" "$frames"

install_cmd() { echo "cd '$out/$1' && exec '$bin/vortalis' < '$out/install.keys' > /dev/null"; }
build_cmd() { echo "cd '$out/$1' && exec '$bin/vortalis' M < '$out/build.keys' > /dev/null"; }
copy_cmd="exec cp '$out/pristine.wad' '$out/copy.wad'"
copy_prep="rm -f '$out/copy.wad'"
common="--runs $runs --warmup $warmup"

met=0
total=0
figure() {
    total=$((total + 1))
    status=0
    "$bin/vortalis-benchrun" "$@" $common || status=$?
    case $status in
        0) met=$((met + 1)) ;;
        3) ;;
        *) echo "bench.sh: figure $total could not be measured" >&2; exit 1 ;;
    esac
}

echo "Whole processes, $runs runs after $warmup warm-up; each figure is the median of the"
echo "per-run ratios candidate/baseline, with the times' medians and quartiles below it."
figure pair --label "1. headless install of all $frames sprites / cp of the IWAD" --target 0.5 \
    --base "$copy_cmd" --base-prep "$copy_prep" --cand "$(install_cmd install)"
figure pair --label "2. make-mode build of the same patch set / cp of the IWAD" --target 0.5 \
    --base "$copy_cmd" --base-prep "$copy_prep" --cand "$(build_cmd build)"
figure pair --label "3. install in a terminal (tmux) / headless install" --target 1.2 \
    --base "$(install_cmd install)" \
    --cand "'$root/tools/bench_pane.sh' '$sock' '$out' '$out/install' '$bin'" \
    --cand-time "$out/result"
figure pair --label "4. 10 frames into the 28 MB IWAD / into a 1 MB IWAD" --target 1.5 \
    --base "$(install_cmd small)" --cand "$(install_cmd big)"
figure pair --label "5. build of 5000 records / of 50 records, WAD of 32767 records" --target 3 \
    --base "$(build_cmd many50)" --cand "$(build_cmd many5000)"
figure rss --label "6. peak resident memory of the full install" --target-kb 8192 \
    --cand "$(install_cmd install)"
echo "$met of $total figures meet their targets"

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

for tool in vortalis vortalis-recolour vortalis-wadgen vortalis-benchrun vortalis-benchcount; do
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
runs_all=$(awk 'NR > 1 { n++ } END { print n + 0 }' "$out/build/VORTALIS.CFG")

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

# Every install starts from an untouched IWAD: DIR/pristine.wad is put back,
# made durable so that the prep's own flush is not the run's, and the old
# backup goes (untimed).
for dir in install big small; do
    cp "$out/$dir/DOOM.WAD" "$out/$dir/pristine.wad"
done
reset_cmd() {
    echo "cp '$out/$1/pristine.wad' '$out/$1/DOOM.WAD' && rm -f '$out/$1/BACKUP.WAD' && sync '$out/$1/DOOM.WAD'"
}
reset() { sh -c "$(reset_cmd "$1")"; }

# A terminal for the program: a tmux server of the benchmark's own.
sock="$out/tmux.sock"
tmux -S "$sock" -f /dev/null new-session -d -s bench -x 80 -y 25 "sleep 86400"
tmux -S "$sock" set-option -g remain-on-exit on
trap 'tmux -S "$sock" kill-server 2>/dev/null || true' EXIT
mkfifo "$out/go"

# Each measured run must do the whole work: one untimed run of each install
# first, checked on the backup it leaves (one named slot per frame, and one
# for the restore information).
check_backup() {
    named=$("$bin/vortalis-wadgen" named "$1/BACKUP.WAD" 2>/dev/null || echo none)
    if [ "$named" != "$(($2 + 1))" ]; then
        echo "bench.sh: the install in $1 backed up $named frames, not $2" >&2
        exit 1
    fi
}
check_install() {
    reset "$1"
    if ! (cd "$out/$1" && "$bin/vortalis" < "$out/install.keys" > /dev/null 2>&1); then
        echo "bench.sh: the install in $out/$1 failed" >&2
        exit 1
    fi
    check_backup "$out/$1" "$2"
}
check_install install "$frames"
check_install big 10
check_install small 10
reset install
"$root/tools/bench_pane.sh" "$sock" "$out" "$out/install" "$bin"
check_backup "$out/install" "$frames"

# Restore mode, where the program has it ("R", the install's keys): from the
# state a complete install leaves, checked to give the IWAD back.
restore=no
if "$bin/vortalis" --help | grep -q '^  vortalis R '; then
    restore=yes
    mkdir "$out/restore"
    cp "$out/install/DOOM.WAD" "$out/restore/installed.wad"
    cp "$out/install/BACKUP.WAD" "$out/restore/installed-backup.wad"
    cp "$out/install/VORTALIS.FUN" "$out/restore/VORTALIS.FUN"
fi
restore_prep() {
    echo "cp '$out/restore/installed.wad' '$out/restore/DOOM.WAD' &&" \
        "cp '$out/restore/installed-backup.wad' '$out/restore/BACKUP.WAD' &&" \
        "sync '$out/restore/DOOM.WAD' '$out/restore/BACKUP.WAD'"
}
if [ "$restore" = yes ]; then
    sh -c "$(restore_prep)"
    if ! (cd "$out/restore" && "$bin/vortalis" R < "$out/install.keys" > /dev/null 2>&1) ||
        ! cmp -s "$out/restore/DOOM.WAD" "$out/pristine.wad"; then
        echo "bench.sh: the restore in $out/restore did not give the IWAD back" >&2
        exit 1
    fi
fi

# The fsyncs are left out (a benchmark seam of the file handler) wherever a
# figure compares against a copy that makes nothing durable either.
nosync="VORTALIS_BENCH_SKIP_FSYNC=1"
install_cmd() { echo "cd '$out/$1' && ${2:-} exec '$bin/vortalis' < '$out/install.keys' > /dev/null"; }
build_cmd() { echo "cd '$out/$1' && $nosync exec '$bin/vortalis' M < '$out/build.keys' > /dev/null"; }
restore_cmd() { echo "cd '$out/restore' && $nosync exec '$bin/vortalis' R < '$out/install.keys' > /dev/null"; }
copy_cmd="exec cp '$out/pristine.wad' '$out/copy.wad'"
copy_sync_cmd="cp '$out/pristine.wad' '$out/copy.wad' && exec sync '$out/copy.wad'"
copy_prep="rm -f '$out/copy.wad'"
common="--runs $runs --warmup $warmup"

met=0
total=0
count_figure() {
    total=$((total + 1))
    case $1 in
        0) met=$((met + 1)) ;;
        3) ;;
        *) echo "bench.sh: figure $total could not be measured" >&2; exit 1 ;;
    esac
}
figure() {
    status=0
    "$bin/vortalis-benchrun" "$@" $common || status=$?
    count_figure $status
}

# The file calls of one install, as the fault seam counts them.
calls_of() {
    reset "$1"
    (cd "$out/$1" && "$bin/vortalis-benchcount" < "$out/install.keys" > /dev/null 2> "$out/$1/calls.txt") || {
        echo "bench.sh: the counted install in $out/$1 failed" >&2
        exit 1
    }
    awk '/^calls:/ { print $2 }' "$out/$1/calls.txt"
}

echo "Whole processes, $runs runs after $warmup warm-up; each figure is the median of the"
echo "per-run ratios candidate/baseline, with the times' medians and quartiles below it."
echo "Every install starts from the untouched IWAD. Where a figure says \"no fsync\", the"
echo "program's fsyncs are skipped (VORTALIS_BENCH_SKIP_FSYNC, a benchmark seam)."
figure pair --label "1. install of all $frames sprites (no fsync) / cp of the IWAD" --target 0.35 \
    --base "$copy_cmd" --base-prep "$copy_prep" \
    --cand "$(install_cmd install "$nosync")" --cand-prep "$(reset_cmd install)"
figure pair --label "2. install with its fsyncs / cp of the IWAD and sync of the copy" --target 0.35 \
    --base "$copy_sync_cmd" --base-prep "$copy_prep" \
    --cand "$(install_cmd install)" --cand-prep "$(reset_cmd install)"
# The old patch set goes before each build, as the old copy before each cp:
# both make a new file, neither pays for freeing an old one.
figure pair --label "3. make-mode build of the same patch set (no fsync) / cp of the IWAD" --target 0.35 \
    --base "$copy_cmd" --base-prep "$copy_prep" \
    --cand "$(build_cmd build)" --cand-prep "rm -f '$out/build/VORTALIS.FUN'"
if [ "$restore" = yes ]; then
    figure pair --label "4. restore of the full install (no fsync) / cp of the IWAD" --target 0.35 \
        --base "$copy_cmd" --base-prep "$copy_prep" --cand "$(restore_cmd)" --cand-prep "$(restore_prep)"
    # It moves only the originals the install moved in: less work, less time.
    figure pair --label "4b. restore of the full install / the install (no fsync)" --target 1.0 \
        --base "$(install_cmd install "$nosync")" --base-prep "$(reset_cmd install)" \
        --cand "$(restore_cmd)" --cand-prep "$(restore_prep)"
else
    echo "4. restore of the full install / cp of the IWAD: not available (no restore mode) (target <= 0.35)"
    count_figure 3
    echo "4b. restore of the full install / the install: not available (no restore mode) (target <= 1.00)"
    count_figure 3
fi
figure pair --label "5. install in a terminal (tmux) / headless install (no fsync)" --target 1.2 \
    --base "$(install_cmd install "$nosync")" --base-prep "$(reset_cmd install)" \
    --cand "'$root/tools/bench_pane.sh' '$sock' '$out' '$out/install' '$bin' '$nosync'" \
    --cand-prep "$(reset_cmd install)" --cand-time "$out/result"
figure rss --label "6a. peak resident memory of the full install" --target-kb 8192 \
    --cand "$(install_cmd install)" --cand-prep "$(reset_cmd install)"
figure rss --label "6b. peak resident memory of the build" --target-kb 8192 --cand "$(build_cmd build)"
if [ "$restore" = yes ]; then
    figure rss --label "6c. peak resident memory of the restore" --target-kb 8192 \
        --cand "$(restore_cmd)" --cand-prep "$(restore_prep)"
else
    echo "6c. peak resident memory of the restore: not available (no restore mode) (target <= 8.00 MB)"
    count_figure 3
fi

# Calls per run beyond a constant: the constant is what an install of one run
# (10 frames, the same IWAD) costs beyond the 10 calls its run is allowed.
calls_all=$(calls_of install)
calls_one=$(calls_of big)
allowed=$((10 * runs_all + calls_one - 10))
if [ "$calls_all" -le "$allowed" ]; then verdict=met; else verdict=MISSED; fi
echo "7. file calls of the full install: $calls_all for $runs_all runs (target <= 10 x $runs_all + $((calls_one - 10)) = $allowed) $verdict"
echo "     $(sed 's/^calls: [0-9]* //' "$out/install/calls.txt"); one run: $calls_one calls (the fault seam's count)"
[ $verdict = met ] && count_figure 0 || count_figure 3
reset install

figure pair --label "8. 10 frames into the 28 MB IWAD / into a 1 MB IWAD (no fsync)" --target 1.5 \
    --base "$(install_cmd small "$nosync")" --base-prep "$(reset_cmd small)" \
    --cand "$(install_cmd big "$nosync")" --cand-prep "$(reset_cmd big)"
figure pair --label "9. build of 5000 records / of 50 records, WAD of 32767 records (no fsync)" --target 3 \
    --base "$(build_cmd many50)" --cand "$(build_cmd many5000)"

# Each replacement read once: the same install with the patch set's frame
# index hidden (its first byte changed) reads them once more, for the
# fingerprint that the index's CRCs give otherwise.
mkdir "$out/unindexed"
cp "$out/install/pristine.wad" "$out/unindexed/pristine.wad"
cp "$out/install/VORTALIS.FUN" "$out/unindexed/VORTALIS.FUN"
last=$(( $(od -An -tu2 -j6 -N2 "$out/unindexed/VORTALIS.FUN" | tr -d ' ') - 1 ))
at=$(od -An -tu4 -j$((64 + 8 * last)) -N4 "$out/unindexed/VORTALIS.FUN" | tr -d ' ')
printf 'X' | dd of="$out/unindexed/VORTALIS.FUN" bs=1 seek="$at" conv=notrunc status=none
calls_of install > /dev/null
reads_indexed=$(awk '{ for (i = 1; i < NF; i++) if ($i == "read:") print $(i + 1) }' "$out/install/calls.txt")
calls_of unindexed > /dev/null
reads_unindexed=$(awk '{ for (i = 1; i < NF; i++) if ($i == "read:") print $(i + 1) }' "$out/unindexed/calls.txt")
if [ "$reads_indexed" -lt "$reads_unindexed" ]; then verdict=met; else verdict=MISSED; fi
echo "10. reads of the full install: $reads_indexed with the frame index, $reads_unindexed without it (target: fewer) $verdict"
[ $verdict = met ] && count_figure 0 || count_figure 3
reset install

echo "$met of $total figures meet their targets"

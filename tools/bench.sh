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

for tool in vortalis vortalis-recolour vortalis-wadgen vortalis-benchrun vortalis-benchcount vortalis-floor; do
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

# The unfriendly set: as many frames as the full set, in short runs spread
# over an IWAD of the same size, their replacements smaller, equal and
# larger in turn (so some are appended). The patch set is built from the
# changed copy, and installed into the other.
mkdir "$out/spreadbuild" "$out/spread"
spread_runs=$(( (frames + 9) / 10 ))
"$bin/vortalis-wadgen" spreadset "$out/spread/DOOM.WAD" "$out/spreadbuild/DOOM.WAD" \
    "$(wc -c < "$out/pristine.wad")" "$spread_runs" 10 > "$out/spreadbuild/VORTALIS.CFG"
build_in "$out/spreadbuild"
spread_frames=$((spread_runs * 10))
cp "$out/spreadbuild/VORTALIS.FUN" "$out/spread/VORTALIS.FUN"

# Every install starts from an untouched IWAD: DIR/pristine.wad is put back,
# made durable so that the prep's own flush is not the run's, and the old
# backup goes (untimed).
for dir in install big small spread; do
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
check_install spread "$spread_frames"
reset install
"$root/tools/bench_pane.sh" "$sock" "$out" "$out/install" "$bin"
check_backup "$out/install" "$frames"

# Restore mode, where the program has it ("R", the install's keys): from the
# state a complete install leaves, checked to give the IWAD back.
restore=no
if "$bin/vortalis" --help | grep -q '^  vortalis R '; then
    restore=yes
fi
# DIR/installed.wad and DIR/installed-backup.wad: what the install in $2 left.
restore_dir() {
    mkdir "$out/$1"
    reset "$2"
    (cd "$out/$2" && "$bin/vortalis" < "$out/install.keys" > /dev/null 2>&1)
    cp "$out/$2/DOOM.WAD" "$out/$1/installed.wad"
    cp "$out/$2/BACKUP.WAD" "$out/$1/installed-backup.wad"
    cp "$out/$2/VORTALIS.FUN" "$out/$1/VORTALIS.FUN"
    cp "$out/$2/pristine.wad" "$out/$1/pristine.wad"
}
restore_prep() {
    echo "cp '$out/$1/installed.wad' '$out/$1/DOOM.WAD' &&" \
        "cp '$out/$1/installed-backup.wad' '$out/$1/BACKUP.WAD' &&" \
        "sync '$out/$1/DOOM.WAD' '$out/$1/BACKUP.WAD'"
}
if [ "$restore" = yes ]; then
    restore_dir restore install
    restore_dir spreadrestore spread
    for dir in restore spreadrestore; do
        sh -c "$(restore_prep $dir)"
        if ! (cd "$out/$dir" && "$bin/vortalis" R < "$out/install.keys" > /dev/null 2>&1) ||
            ! cmp -s "$out/$dir/DOOM.WAD" "$out/$dir/pristine.wad"; then
            echo "bench.sh: the restore in $out/$dir did not give the IWAD back" >&2
            exit 1
        fi
    done
fi

# The fsyncs are left out (a benchmark seam of the file handler, honoured
# by the floor too) wherever a figure compares against a copy that makes
# nothing durable either.
nosync="VORTALIS_BENCH_SKIP_FSYNC=1"
install_cmd() { echo "cd '$out/$1' && ${2:-} exec '$bin/vortalis' < '$out/install.keys' > /dev/null"; }
build_cmd() { echo "cd '$out/$1' && $nosync exec '$bin/vortalis' M < '$out/build.keys' > /dev/null"; }
restore_cmd() { echo "cd '$out/$1' && $nosync exec '$bin/vortalis' R < '$out/install.keys' > /dev/null"; }
floor_install_cmd() { echo "cd '$out/$1' && ${2:-} exec '$bin/vortalis-floor' install DOOM.WAD VORTALIS.FUN BACKUP.WAD"; }
floor_build_cmd() { echo "cd '$out/$1' && $nosync exec '$bin/vortalis-floor' build DOOM.WAD VORTALIS.CFG VORTALIS.FUN"; }
floor_restore_cmd() { echo "cd '$out/$1' && $nosync exec '$bin/vortalis-floor' restore DOOM.WAD BACKUP.WAD"; }
copy_cmd="exec cp '$out/pristine.wad' '$out/copy.wad'"
copy_sync_cmd="cp '$out/pristine.wad' '$out/copy.wad' && exec sync '$out/copy.wad'"
copy_prep="rm -f '$out/copy.wad'"
common="--runs $runs --warmup $warmup"

# The floor is checked before it is timed: run by run, in the same folder
# (the restore record names DOOM.WAD by its absolute path) and from the same
# files, it must leave DOOM.WAD and the patch set byte for byte as the
# program does, and BACKUP.WAD's originals; a difference in the restore
# record alone is told, not taken as a failure.
same() {
    verdict=0
    text=$("$bin/vortalis-floor" same "$1" "$2" "$3") || verdict=$?
    case $verdict in
        0) ;;
        *) echo "bench.sh: the floor's $4 is not the program's: $text" >&2; exit 1 ;;
    esac
}
floor_run() {
    if ! sh -c "$1" > "$out/floor.log" 2>&1; then
        echo "bench.sh: the floor failed: $1" >&2
        cat "$out/floor.log" >&2
        exit 1
    fi
}
check_floor_install() {
    reset "$1"
    (cd "$out/$1" && "$bin/vortalis" < "$out/install.keys" > /dev/null 2>&1)
    mv "$out/$1/DOOM.WAD" "$out/$1/program.wad"
    mv "$out/$1/BACKUP.WAD" "$out/$1/program-backup.wad"
    reset "$1"
    floor_run "$(floor_install_cmd "$1")"
    same wad "$out/$1/program.wad" "$out/$1/DOOM.WAD" "DOOM.WAD after the install in $1"
    same backup "$out/$1/program-backup.wad" "$out/$1/BACKUP.WAD" "BACKUP.WAD after the install in $1"
    rm -f "$out/$1/program.wad" "$out/$1/program-backup.wad"
}
check_floor_build() {
    cp "$out/$1/VORTALIS.FUN" "$out/$1/program.fun"
    floor_run "$(floor_build_cmd "$1")"
    same patchset "$out/$1/program.fun" "$out/$1/VORTALIS.FUN" "patch set built in $1"
    rm -f "$out/$1/program.fun"
}
check_floor_restore() {
    sh -c "$(restore_prep "$1")"
    (cd "$out/$1" && "$bin/vortalis" R < "$out/install.keys" > /dev/null 2>&1)
    mv "$out/$1/BACKUP.WAD" "$out/$1/program-backup.wad"
    sh -c "$(restore_prep "$1")"
    floor_run "$(floor_restore_cmd "$1")"
    same wad "$out/$1/pristine.wad" "$out/$1/DOOM.WAD" "DOOM.WAD after the restore in $1"
    same backup "$out/$1/program-backup.wad" "$out/$1/BACKUP.WAD" "BACKUP.WAD after the restore in $1"
    rm -f "$out/$1/program-backup.wad"
}
echo "Checking the floor against the program, file by file ..."
for dir in install spread big; do
    check_floor_install $dir
done
for dir in build spreadbuild; do
    check_floor_build $dir
done
if [ "$restore" = yes ]; then
    for dir in restore spreadrestore; do
        check_floor_restore $dir
    done
fi
echo "     the floor's files are the program's."

# A peer's restore: deutex merges the sprites into its own copy of the IWAD
# and restores it, untimed once to check it works.
deutex=""
for path in /usr/games/deutex /usr/bin/deutex /usr/local/bin/deutex; do
    [ -x "$path" ] && deutex=$path && break
done
if [ -n "$deutex" ]; then
    mkdir "$out/deutex"
    cp "$out/pristine.wad" "$out/deutex/doom2.wad"
    "$bin/vortalis-wadgen" sprites "$out/build/DOOM.WAD" "$out/deutex/sprites.wad"
    printf 'PWAD' | dd of="$out/deutex/sprites.wad" conv=notrunc bs=1 count=4 2> /dev/null
    if (cd "$out/deutex" && "$deutex" -doom "$out/deutex" -merge sprites.wad > merge.log 2>&1); then
        cp "$out/deutex/doom2.wad" "$out/deutex/merged.wad"
    else
        deutex=""
    fi
fi
deutex_prep="cp '$out/deutex/merged.wad' '$out/deutex/doom2.wad' && sync '$out/deutex/doom2.wad'"
deutex_cmd="cd '$out/deutex' && exec '$deutex' -doom '$out/deutex' -restore > /dev/null"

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
echo "per-run ratios, with the times' medians and quartiles below it. cp, the floor and the"
echo "program run in one loop; every install starts from the untouched IWAD. Where a figure"
echo "says \"no fsync\", the program's and the floor's fsyncs are skipped (VORTALIS_BENCH_SKIP_FSYNC,"
echo "a benchmark seam). The friendly set: all $frames sprites of freedoom2 ($runs_all runs, mostly"
echo "one span); the spread set: $spread_frames frames in $spread_runs runs of 10 over an IWAD of"
echo "the same size, a third each smaller, equal and larger than what they replace."
trio() {
    label=$1 target=$2 base=$3 floor=$4 floor_prep=$5 cand=$6 cand_prep=$7
    figure pair --label "$label" --target "$target" --base "$base" --base-prep "$copy_prep" \
        --floor "$floor" --floor-prep "$floor_prep" --cand "$cand" --cand-prep "$cand_prep"
}
trio "1a. install, friendly set (no fsync)" 1.15 "$copy_cmd" \
    "$(floor_install_cmd install "$nosync")" "$(reset_cmd install)" \
    "$(install_cmd install "$nosync")" "$(reset_cmd install)"
trio "1b. install, spread set (no fsync)" 1.15 "$copy_cmd" \
    "$(floor_install_cmd spread "$nosync")" "$(reset_cmd spread)" \
    "$(install_cmd spread "$nosync")" "$(reset_cmd spread)"
trio "2a. install with the fsyncs, friendly set (cp: and sync)" 1.05 "$copy_sync_cmd" \
    "$(floor_install_cmd install)" "$(reset_cmd install)" "$(install_cmd install)" "$(reset_cmd install)"
trio "2b. install with the fsyncs, spread set (cp: and sync)" 1.05 "$copy_sync_cmd" \
    "$(floor_install_cmd spread)" "$(reset_cmd spread)" "$(install_cmd spread)" "$(reset_cmd spread)"
if [ "$restore" = yes ]; then
    # The floor's restore checks DOOM.WAD against the install's fingerprint
    # and each original's copy in BACKUP.WAD against its CRC-32 before it
    # writes, as the program does.
    trio "3a. restore, friendly set (no fsync)" 1.15 "$copy_cmd" \
        "$(floor_restore_cmd restore)" "$(restore_prep restore)" "$(restore_cmd restore)" "$(restore_prep restore)"
    trio "3b. restore, spread set (no fsync)" 1.15 "$copy_cmd" \
        "$(floor_restore_cmd spreadrestore)" "$(restore_prep spreadrestore)" \
        "$(restore_cmd spreadrestore)" "$(restore_prep spreadrestore)"
    # It moves only the originals the install moved in: less work, less time.
    figure pair --label "4b. restore of the full install / the install (no fsync)" --target 1.0 \
        --base "$(install_cmd install "$nosync")" --base-prep "$(reset_cmd install)" \
        --cand "$(restore_cmd restore)" --cand-prep "$(restore_prep restore)"
    if [ -n "$deutex" ]; then
        # With the floor in the loop: what the guarantees alone cost beside
        # a restore that only cuts off what its merge appended.
        figure pair --label "4. restore, friendly set (no fsync) / deutex -restore of its merge of the sprites" \
            --target 0.8 --target-of base --base-name "deutex" --base "$deutex_cmd" --base-prep "$deutex_prep" \
            --floor "$(floor_restore_cmd restore)" --floor-prep "$(restore_prep restore)" \
            --cand "$(restore_cmd restore)" --cand-prep "$(restore_prep restore)"
    else
        echo "4. restore / deutex -restore: not measured (no deutex; Debian package deutex) (target <= 0.80)"
        count_figure 3
    fi
else
    echo "3. restore / floor: not available (no restore mode) (target <= 1.15)"
    count_figure 3
    echo "4b. restore of the full install / the install: not available (no restore mode) (target <= 1.00)"
    count_figure 3
fi
# The old patch set goes before each build, as the old copy before each cp:
# both make a new file, neither pays for freeing an old one.
trio "5a. build, friendly set (no fsync)" 1.10 "$copy_cmd" \
    "$(floor_build_cmd build)" "rm -f '$out/build/VORTALIS.FUN'" "$(build_cmd build)" "rm -f '$out/build/VORTALIS.FUN'"
trio "5b. build, spread set (no fsync)" 1.10 "$copy_cmd" \
    "$(floor_build_cmd spreadbuild)" "rm -f '$out/spreadbuild/VORTALIS.FUN'" \
    "$(build_cmd spreadbuild)" "rm -f '$out/spreadbuild/VORTALIS.FUN'"
trio "6. install of 10 frames into the 28 MB IWAD, the fixed cost (no fsync)" 1.20 "$copy_cmd" \
    "$(floor_install_cmd big "$nosync")" "$(reset_cmd big)" "$(install_cmd big "$nosync")" "$(reset_cmd big)"

# The calls each makes on the run's files (its folder, DOOM.WAD, BACKUP.WAD
# and their side files, the patch set), as strace sees them.
traced_calls() {
    log=$out/$1/$2.strace
    reset "$1"
    (cd "$out/$1" && env $nosync strace -y -qq -o "$log" -e trace=%file,%desc $3 < "$out/install.keys" > /dev/null 2>&1)
    grep -E "$out/$1[/>]|\"(DOOM\.WAD|BACKUP\.WA.|VORTALIS\....)\"" "$log" > "$log.files" || true
    wc -l < "$log.files"
}
call_kinds() {
    sed 's/(.*//' "$1" | sort | uniq -c | sort -rn | awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }'
}
if command -v strace > /dev/null 2>&1; then
    for dir in install spread; do
        program_calls=$(traced_calls $dir program "$bin/vortalis")
        floor_calls=$(traced_calls $dir floor "$bin/vortalis-floor install DOOM.WAD VORTALIS.FUN BACKUP.WAD")
        verdict=$(awk -v p="$program_calls" -v f="$floor_calls" 'BEGIN { r = p / f; printf "%.2f (target <= 1.50) %s", r, r <= 1.5 ? "met" : "NOT MET" }')
        echo "7$( [ $dir = install ] && echo a || echo b). file calls of an install ($dir set), vortalis / floor: $program_calls / $floor_calls = $verdict"
        echo "     vortalis: $(call_kinds "$out/$dir/program.strace.files")"
        echo "     floor: $(call_kinds "$out/$dir/floor.strace.files")"
        case $verdict in *" met") count_figure 0 ;; *) count_figure 3 ;; esac
    done
else
    echo "7. file calls of an install / the floor's: not measured (no strace) (target <= 1.50)"
    count_figure 3
fi

figure rss --label "8a. peak resident memory of the install, friendly set" --target-kb 8192 \
    --cand "$(install_cmd install)" --cand-prep "$(reset_cmd install)"
figure rss --label "8b. peak resident memory of the install, spread set" --target-kb 8192 \
    --cand "$(install_cmd spread)" --cand-prep "$(reset_cmd spread)"
figure rss --label "8c. peak resident memory of the build" --target-kb 8192 --cand "$(build_cmd build)"
if [ "$restore" = yes ]; then
    figure rss --label "8d. peak resident memory of the restore" --target-kb 8192 \
        --cand "$(restore_cmd restore)" --cand-prep "$(restore_prep restore)"
fi
# Flat in the IWAD's size: the same 10 frames into the 28 MB and the 1 MB IWAD.
rss_of() {
    "$bin/vortalis-benchrun" rss --label x --target-kb 1000000 --cand "$(install_cmd "$1")" \
        --cand-prep "$(reset_cmd "$1")" $common | awk 'NR == 1 { print $2 }'
}
rss_big=$(rss_of big)
rss_small=$(rss_of small)
verdict=$(awk -v b="$rss_big" -v s="$rss_small" 'BEGIN { d = b - s; printf "%+.2f MB (target: within 0.50 MB) %s", d, d <= 0.5 ? "met" : "NOT MET" }')
echo "8e. peak resident memory, 10 frames into the 28 MB IWAD ($rss_big MB) against the 1 MB IWAD ($rss_small MB): $verdict"
case $verdict in *" met") count_figure 0 ;; *) count_figure 3 ;; esac

echo "Other figures:"
figure pair --label "9. install in a terminal (tmux) / headless install (no fsync)" --target 1.2 \
    --base "$(install_cmd install "$nosync")" --base-prep "$(reset_cmd install)" \
    --cand "'$root/tools/bench_pane.sh' '$sock' '$out' '$out/install' '$bin' '$nosync'" \
    --cand-prep "$(reset_cmd install)" --cand-time "$out/result"

# Calls per run beyond a constant: the constant is what an install of one run
# (10 frames, the same IWAD) costs beyond the 10 calls its run is allowed.
calls_all=$(calls_of install)
calls_one=$(calls_of big)
allowed=$((10 * runs_all + calls_one - 10))
if [ "$calls_all" -le "$allowed" ]; then verdict=met; else verdict="NOT MET"; fi
echo "10. file calls of the full install: $calls_all for $runs_all runs (target <= 10 x $runs_all + $((calls_one - 10)) = $allowed) $verdict"
echo "     $(sed 's/^calls: [0-9]* //' "$out/install/calls.txt"); one run: $calls_one calls (the fault seam's count)"
[ "$verdict" = met ] && count_figure 0 || count_figure 3
reset install

figure pair --label "11. 10 frames into the 28 MB IWAD / into a 1 MB IWAD (no fsync)" --target 1.5 \
    --base "$(install_cmd small "$nosync")" --base-prep "$(reset_cmd small)" \
    --cand "$(install_cmd big "$nosync")" --cand-prep "$(reset_cmd big)"
figure pair --label "12. build of 5000 records / of 50 records, WAD of 32767 records (no fsync)" --target 3 \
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
if [ "$reads_indexed" -lt "$reads_unindexed" ]; then verdict=met; else verdict="NOT MET"; fi
echo "13. reads of the full install: $reads_indexed with the frame index, $reads_unindexed without it (target: fewer) $verdict"
[ "$verdict" = met ] && count_figure 0 || count_figure 3
reset install

echo "$met of $total figures meet their targets"

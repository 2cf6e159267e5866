#!/bin/sh
# One install in the benchmark's tmux pane: bench_pane.sh SOCKET OUT DIR BIN
# [NAME=VALUE], the last an environment setting for the program.
# The pane's runner puts the terminal in raw mode and says so; the keys are
# then typed ahead and the program started; the runner writes its time to
# OUT/result. Only the program's own run is timed, not tmux's round trips.
set -eu
sock=$1 out=$2 dir=$3 bin=$4 setting=${5:-}
rm -f "$out/ready" "$out/result"
tmux -S "$sock" respawn-pane -k -t bench \
    "cd '$dir' && $setting exec '$bin/vortalis-benchrun' pane '$out/ready' '$out/go' '$out/result' -- '$bin/vortalis'"
while [ ! -e "$out/ready" ]; do sleep 0.01; done
. "$(dirname "$0")/keys.sh"
tmux -S "$sock" send-keys -t bench $(keys_install_tmux)
echo go > "$out/go"
while [ ! -e "$out/result" ]; do sleep 0.01; done
read -r seconds status < "$out/result"
if [ "$status" != 0 ]; then
    echo "bench_pane.sh: the install in the terminal ended with status $status" >&2
    exit 1
fi

# Key sequences for the program run headless (keys on standard input).
# Sourced by demo.sh and bench.sh.

# Make mode: a key after the configuration listing, Down three times and
# Enter to choose "Install", a key after "[HIT A KEY]".
keys_build() {
    printf 'WAITING-FOR-HEADLESS-KEYS'
}

# Normal mode: Down three times and Enter to choose "Install", a key after
# "[HIT A KEY]".
keys_install() {
    printf 'WAITING-FOR-HEADLESS-KEYS'
}

# The install's keys as tmux send-keys names.
keys_install_tmux() {
    echo "Down Down Down Enter Space"
}

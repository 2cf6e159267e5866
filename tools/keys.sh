# Key sequences for the program run headless: the bytes a terminal would send
# (ESC [ B is Down, CR is Enter), on standard input. The menu starts on
# "Change Doom WadFile", so Down twice reaches "Install". Sourced by demo.sh
# and bench.sh.

# Make mode: a key after the configuration listing, Down twice and Enter to
# choose "Install", a key after "[HIT A KEY]".
keys_build() {
    printf ' \033[B\033[B\r '
}

# Normal mode: Down twice and Enter to choose "Install", a key after
# "[HIT A KEY]".
keys_install() {
    printf '\033[B\033[B\r '
}

# The install's keys as tmux send-keys names.
keys_install_tmux() {
    echo "Down Down Enter Space"
}

#!/bin/sh
# Makes sure the Debian packages that a target needs are installed.
# Usage: tools/deps.sh build|test|fuzz|demo|bench
# As root, missing packages are installed with apt-get; otherwise they are
# named and the command stops.
set -eu

# libc6-dev, libncurses-dev and libdeflate-dev (the CRC-32) hold the archives
# of the static program.
build="cmake g++ make pkg-config libc6-dev libncurses-dev libdeflate-dev libgtest-dev"
case "${1:-build}" in
    build) want="$build" ;;
    test)  want="$build tmux freedoom freedm deutex mandoc" ;;
    demo)  want="$build freedoom deutex" ;;
    bench) want="$build tmux freedoom deutex strace" ;;
    fuzz)  want="$build clang libclang-rt-14-dev" ;;
    *) echo "deps.sh: unknown target '$1'" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "deps.sh: not a Debian system; make sure these are installed: $want" >&2
    exit 0
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
for pkg in $want; do
    installed "$pkg" || missing="$missing $pkg"
done
# Only a speed-up (repeated builds through ccache): taken where it can be,
# never a reason to stop.
optional=""
for pkg in ccache; do
    installed "$pkg" || optional="$optional $pkg"
done
if [ "$(id -u)" -ne 0 ]; then
    [ -n "$optional" ] && echo "deps.sh: going on without$optional (sudo apt-get install$optional builds faster)" >&2
    optional=""
fi
[ -z "$missing$optional" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install$missing" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    # A fresh machine may have empty package lists.
    if ! apt-get install -y --no-install-recommends $missing </dev/null; then
        apt-get update </dev/null
        apt-get install -y --no-install-recommends $missing </dev/null
    fi
fi
if [ -n "$optional" ]; then
    apt-get install -y --no-install-recommends $optional </dev/null >/dev/null 2>&1 ||
        { apt-get update </dev/null >/dev/null 2>&1 &&
          apt-get install -y --no-install-recommends $optional </dev/null >/dev/null 2>&1; } ||
        echo "deps.sh: going on without$optional" >&2
fi
exit 0

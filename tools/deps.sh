#!/bin/sh
# Makes sure the Debian packages that a target needs are installed.
# Usage: tools/deps.sh build|test|fuzz|demo|bench
# As root, missing packages are installed with apt-get; otherwise they are
# named and the command stops.
set -eu

# libc6-dev and libncurses-dev hold the archives of the static program.
build="cmake g++ make pkg-config libc6-dev libncurses-dev libgtest-dev"
case "${1:-build}" in
    build) want="$build" ;;
    test)  want="$build tmux freedoom deutex mandoc" ;;
    demo)  want="$build freedoom deutex" ;;
    bench) want="$build tmux freedoom" ;;
    fuzz)  want="$build clang libclang-rt-14-dev" ;;
    *) echo "deps.sh: unknown target '$1'" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "deps.sh: not a Debian system; make sure these are installed: $want" >&2
    exit 0
fi

missing=""
for pkg in $want; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install$missing" >&2
    exit 1
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have empty package lists.
if ! apt-get install -y --no-install-recommends $missing </dev/null; then
    apt-get update </dev/null
    apt-get install -y --no-install-recommends $missing </dev/null
fi

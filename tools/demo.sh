#!/bin/sh
# Prepares the demo directory and starts the installer in it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/build/demo"
mkdir -p "$demo"
cd "$demo"
echo "Demo directory: $demo"
exec "$root/build/default/vortalis" "$@"

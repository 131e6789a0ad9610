#!/bin/sh
# build-with-test-key.sh SOURCE BUILD: a local build of the shell made with the test-only update key
# of this folder, for the end-to-end update tests (the ordinary local build has no key and never
# checks for updates).
set -eu
src=$1
build=$2
OSTREL_UPDATER_PUBKEY=$(base64 -w0 "$src/tests/updater/test-key.pub")
export OSTREL_UPDATER_PUBKEY
# Share compiled objects with the other build folders (as scripts/build does).
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-desktop/ccache}" CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=1
cmake -S "$src" -B "$build" -G Ninja -DOSTREL_BUILD_CONFIG=local -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target ostrel-desktop

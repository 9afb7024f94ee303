#!/bin/sh
# The packages of one preset, configured, built and packed as RELEASING.md builds them: the one
# sequence every release check that builds packages runs, as whatever user or wrapper it needs.
#
# usage: package.sh DIR BINARY PRESET MAINTAINER [CPACK-ARG...]
#   DIR         the checkout or unpacked source release to build
#   BINARY      the build directory
#   PRESET      the package preset
#   MAINTAINER  who answers for the packages, as a release must name
# SOURCE_DATE_EPOCH is left out: the packages are dated from the commit alone.
set -eu
dir=$1 binary=$2 preset=$3 maintainer=$4
shift 4
cd "$dir"
env -u SOURCE_DATE_EPOCH cmake -S . -B "$binary" --preset "$preset" \
    -DCIRCLE_MAINTAINER="$maintainer"
env -u SOURCE_DATE_EPOCH cmake --build "$binary"
cd "$binary"
exec env -u SOURCE_DATE_EPOCH cpack "$@"

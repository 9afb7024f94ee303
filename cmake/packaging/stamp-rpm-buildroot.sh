#!/bin/sh
# Run by rpmbuild once it has installed the .rpm's files and split off their debug info: every
# entry of the build root gets the package date (SOURCE_DATE_EPOCH) outright, which rpm 4.18 has no
# setting for, as it only pulls later times down to that date; on a machine whose clock is behind
# it, what packaging makes would keep times of its own. rpmbuild makes the build-id links
# afterwards, with the time of their making, unless they are there already as it would make them:
# so they are made here, each program's in the package and in its debuginfo package, as rpm 4.18
# names and points them.
#   usage: stamp-rpm-buildroot.sh BUILDROOT
set -eu
root=$1
for program in "$root"/usr/bin/*; do
    id=$(LC_ALL=C readelf -n "$program" 2>/dev/null | sed -n 's/^ *Build ID: //p')
    [ -n "$id" ] || continue
    name=${program##*/}
    head=$(printf '%s' "$id" | cut -c1-2)
    tail=$(printf '%s' "$id" | cut -c3-)
    mkdir -p "$root/usr/lib/.build-id/$head" "$root/usr/lib/debug/.build-id/$head"
    ln -sfn "../../../../usr/bin/$name" "$root/usr/lib/.build-id/$head/$tail"
    ln -sfn "../../../.build-id/$head/$tail" "$root/usr/lib/debug/.build-id/$head/$tail"
    for debug in "$root/usr/lib/debug/usr/bin/$name"-*.debug; do
        [ -e "$debug" ] || continue
        ln -sfn "../../../../../usr/lib/debug/usr/bin/${debug##*/}" \
            "$root/usr/lib/debug/.build-id/$head/$tail.debug"
    done
    # rpmbuild lists a link's directory only where it made it: the debuginfo package's is listed
    # here, in the list of its files that rpmbuild's find-debuginfo wrote, and the package's in
    # packages.cmake.
    if [ -f debugfiles.list ]; then
        echo "%dir /usr/lib/debug/.build-id/$head" >>debugfiles.list
    fi
done
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

#!/bin/sh
# Verifies a downloaded release, as README.md's "Verifying a release" says: run it from an
# up-to-date checkout of main, with the directory that holds the release as its argument.
#
# usage: cmake/release/verify.sh [--key FILE]... [--rebuilder-key FILE]... [--signatures N]
#        [--here] [--attest KEY] RELEASE
# The verifier is release.py's; this is the command users type.
# -B: it writes no byte code into the checkout (or the unpacked source release) it runs from.
exec /usr/bin/env python3 -I -B "$(dirname "$0")/release.py" verify "$@"

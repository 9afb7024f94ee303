#!/bin/sh
# Runs a Windows program, or a Wine tool, under Wine as the tests, the benchmark and CI run it:
# quietly unless WINEDEBUG says otherwise, and without the Mono and Gecko installers and the menu
# builder, which writes into HOME. WINEPREFIX and WINEARCH, if set, name the prefix.
#   usage: wine.sh PROGRAM [ARG...]
# exec keeps the signals that the caller ignores ignored, as the tests need.
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=
export WINEDEBUG WINEDLLOVERRIDES
# Wine 10 crashes at start-up (SIGSEGV, or "free(): invalid pointer") whenever TMPDIR is in its
# environment, even empty; Wine keeps its own files in its prefix and /tmp whatever TMPDIR says.
unset TMPDIR
exec wine "$@"

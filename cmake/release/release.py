#!/usr/bin/env python3
"""The release tools that sign.sh and a user's verify share, one subcommand each:

  release.py verify [OPTIONS] RELEASE   verifies a downloaded release (verify.sh execs this)
  release.py check-release DIR          exit 0 if DIR holds exactly what its SHA256SUMS lists, as
                                        it and each .sha256 say, else 1, saying the first fault
  release.py plain-names NAME...        exit 0 if every NAME is a plain file name a release can
                                        hold, else 1, naming the first that is not
  release.py put-exe ZIP SIGNED_EXE     puts a signed circle.exe back into the .zip, in place of
                                        its one .exe entry, as the release's archives are made
  release.py sandbox-filter FILE        writes root.sh's seccomp filter of its builds, compiled to
                                        the BPF program that bubblewrap loads, to FILE
  release.py new-session COMMAND...     runs COMMAND in a session keyring of its own, which holds
                                        none of the caller's keys
  release.py provenance DIR SUMS PAYLOAD PAE
                                        the SLSA provenance of the files the list SUMS names, of
                                        the buildinfo among them in DIR: its statement in PAYLOAD,
                                        DSSE's PAE of it, to sign, in PAE, and its file name
                                        printed (nothing, and no file, for a list that names
                                        no buildinfo)
  release.py envelope PAYLOAD SIG KEYID OUT
                                        writes OUT, the DSSE envelope of PAYLOAD and its binary
                                        OpenPGP signature SIG
  release.py fit LIMIT LINE [PATH]...   prints LINE in at most LIMIT characters, each PATH in it
                                        shortened in its middle first, its end cut only then
  release.py outputs OUT LOG_LIMIT PACKAGE_LIMIT LIST_LIMIT [FD PRESET LOG STATUS]...
                                        root.sh's copy of each build's outputs, from the descriptor
                                        FD of its build directory, into OUT/PRESET, with "failed"
                                        for one that failed (circle_release/outputs.py): exit 0 if
                                        none did, else 1

Run it as `python3 -I cmake/release/release.py ...`: it finds its package beside itself.
"""

import os
import pathlib
import sys

# Run without -B too, it writes no byte code beside itself, in a checkout or a source release.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from circle_release import exezip, names  # noqa: E402  (the path above finds them)


def plain_names(arguments):
    """The plain-names subcommand."""
    bad = names.first_not_plain(arguments)
    if bad is not None:
        print(f"not a plain file name: {names.shown(bad)}", file=sys.stderr)
        return 1
    return 0


def check_release(arguments):
    """The check-release subcommand."""
    if len(arguments) != 1:
        return usage()
    from circle_release import contents  # pylint: disable=import-outside-toplevel
    try:
        fault = contents.check(arguments[0])
    except OSError as error:
        # The release could not be read: no fault of its contents, so another status.
        print(f"check-release: {names.shown(str(error))}", file=sys.stderr)
        return 3
    if fault:
        print(fault, file=sys.stderr)
        return 1
    return 0


def put_exe(arguments):
    """The put-exe subcommand."""
    if len(arguments) != 2:
        return usage()
    try:
        exezip.put_exe(arguments[0], arguments[1])
    except (exezip.ExeZipError, OSError, KeyError) as error:
        print(f"put-exe: {names.shown(str(error))}", file=sys.stderr)
        return 1
    return 0


def sandbox(command, arguments):
    """The sandbox-filter and new-session subcommands."""
    if not arguments or (command == "sandbox-filter" and len(arguments) != 1):
        return usage()
    try:
        from circle_release import sandbox as made  # pylint: disable=import-outside-toplevel
    except ImportError as error:
        print(f"{command}: python3's seccomp module is missing (Debian: python3-seccomp): "
              f"{error}", file=sys.stderr)
        return 2
    try:
        if command == "sandbox-filter":
            made.write(arguments[0])
            return 0
        made.join_new_session()
        os.execvp(arguments[0], arguments)
    except OSError as error:
        print(f"{command}: {names.shown(str(error))}", file=sys.stderr)
    return 1


def fit(arguments):
    """The fit subcommand."""
    if len(arguments) < 2 or not arguments[0].isdigit():
        return usage()
    print(names.fitted(arguments[1], int(arguments[0]), arguments[2:]))
    return 0


def outputs(arguments):
    """The outputs subcommand."""
    from circle_release import outputs as taking  # pylint: disable=import-outside-toplevel
    numbers, builds = arguments[1:4], arguments[4:]
    if (len(arguments) < 8 or len(builds) % 4 or not all(word.isdigit() for word in numbers) or
            not all(word.isdigit() for word in builds[0::4] + builds[3::4])):
        return usage()
    limits = taking.Limits(*(int(word) for word in numbers))
    each = [(int(builds[i]), builds[i + 1], builds[i + 2], int(builds[i + 3]))
            for i in range(0, len(builds), 4)]
    return 0 if taking.take_all(arguments[0], limits, each) else 1


def provenance(arguments):
    """The provenance subcommand."""
    # pylint: disable=import-outside-toplevel
    from circle_release import buildinfo, provenance as slsa, sums
    if len(arguments) != 4:
        return usage()
    try:
        found = slsa.made(pathlib.Path(arguments[1]).read_bytes(), pathlib.Path(arguments[0]))
    except (OSError, UnicodeDecodeError, sums.SumsError, buildinfo.BuildinfoError) as error:
        print(f"the provenance cannot be made: {error}", file=sys.stderr)
        return 2
    if found is None:
        return 0
    name, payload, pae = found
    pathlib.Path(arguments[2]).write_bytes(payload)
    pathlib.Path(arguments[3]).write_bytes(pae)
    print(name)
    return 0


def envelope(arguments):
    """The envelope subcommand."""
    from circle_release import dsse  # pylint: disable=import-outside-toplevel
    if len(arguments) != 4:
        return usage()
    payload, signature = (pathlib.Path(path).read_bytes() for path in arguments[:2])
    pathlib.Path(arguments[3]).write_bytes(dsse.encode(dsse.IN_TOTO, payload,
                                                       [(arguments[2], signature)]))
    return 0


def usage():
    """Says how, and gives the status of a wrong usage."""
    print(__doc__.split("\n\n")[1].rstrip(), file=sys.stderr)
    return 2


def main(arguments):
    """Dispatches to the subcommand."""
    if not arguments:
        return usage()
    command, rest = arguments[0], arguments[1:]
    if command == "check-release":
        return check_release(rest)
    if command == "plain-names":
        return plain_names([name.encode("utf-8", "surrogateescape") for name in rest])
    if command == "put-exe":
        return put_exe(rest)
    if command in ("sandbox-filter", "new-session"):
        return sandbox(command, rest)
    if command == "fit":
        return fit(rest)
    if command == "provenance":
        return provenance(rest)
    if command == "envelope":
        return envelope(rest)
    if command == "outputs":
        return outputs(rest)
    if command == "verify":
        from circle_release import verify  # pylint: disable=import-outside-toplevel
        return verify.main(rest)
    return usage()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

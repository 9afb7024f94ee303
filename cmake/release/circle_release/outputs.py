"""A build's outputs, as root.sh takes them once the build has ended: from a descriptor of the
build's directory that root.sh opened before the build began, so that no name the build controls
is looked up from anywhere but there, no directory or file is reached through a link, and only
regular files of the names package-files.txt lists, within their size limits, are copied."""

import dataclasses
import errno
import os
import stat
import sys

from . import names

# The largest package-files.txt a build may leave: a list of a few dozen names.
LIST_SIZE = 65536
_CHUNK = 1024 * 1024


@dataclasses.dataclass(frozen=True)
class Limits:
    log: int  # bytes of buildinfo.txt and of the build.log kept
    package: int  # bytes of each package file
    listed: int  # names package-files.txt may list


class _Refused(Exception):
    """An output not copied, and why: a line of the build's log."""


def take_all(out, limits, builds):
    """Each of BUILDS, (descriptor, preset, log, status) as take has them, taken into
    OUT/PRESET; a build that failed, or whose outputs were not all copied, gets OUT/PRESET/failed
    with its status (1 for the outputs alone). Words of what could not be written go to
    standard error. True if none failed."""
    every = True
    for build, preset, log, status in builds:
        where = os.path.join(out, preset)
        try:
            ok = take(build, preset, where, log, status, limits)
        except OSError as error:
            print(f"root: the outputs of {names.shown(preset)} could not be copied: "
                  f"{names.shown(str(error))}", file=sys.stderr)
            ok = False
        if status or not ok:
            every = False
            try:
                with open(os.path.join(where, "failed"), "w", encoding="ascii") as failed:
                    failed.write(f"{status or 1}\n")
            except OSError as error:
                print(f"root: {names.shown(str(error))}", file=sys.stderr)
    return every


def take(build, preset, out, log, status, limits):
    """Copies the outputs of the build PRESET from BUILD, a descriptor of the directory it built
    in (whose PRESET is the build's own directory), into OUT, emptied first; says in LOG what it
    refused and, for a build that did not fail (STATUS 0), what it did not make; OUT/build.log is
    then LOG's end. True if every output was copied."""
    said = []
    try:
        return _take(build, preset, out, status, limits, said)
    finally:
        try:
            with open(log, "ab") as opened:
                opened.write("".join(line + "\n" for line in said).encode("utf-8",
                                                                          "surrogateescape"))
        finally:
            # What the log holds, even if a full TMPDIR kept these words out of it.
            _keep_end(log, os.path.join(out, "build.log"), limits.log)


def _take(build, preset, out, status, limits, said):
    _emptied(out)
    if not stat.S_ISDIR(os.fstat(build).st_mode):
        said.append("root: the build's directory is no directory: nothing copied")
        return False
    try:
        directory = os.open(preset, os.O_RDONLY | os.O_NOFOLLOW | os.O_DIRECTORY | os.O_CLOEXEC,
                            dir_fd=build)
    except OSError as error:
        if error.errno != errno.ENOENT:
            said.append(f"root: the build's {names.shown(preset)} is "
                        f"{_what(build, preset, error)}: nothing copied")
            return False
        directory = None
    try:
        return _copied(directory, out, status, limits, said)
    finally:
        if directory is not None:
            os.close(directory)


def _copied(directory, out, status, limits, said):
    ok = True
    taken = set()

    def one(name, limit, keep=False):
        """Copies NAME into OUT: its bytes if KEEP, else True; None, said, if it is not."""
        if directory is None:
            words = f"root: the build made no {name}"
        else:
            try:
                return _copy(directory, name, limit, os.path.join(out, name), keep)
            except _Missing:
                words = f"root: the build made no {name}"
            except _Refused as refused:
                said.append(str(refused))
                return None
        if not status:
            said.append(words)
        return None

    if one("buildinfo.txt", limits.log) is None:
        ok = False
    listing = one("package-files.txt", LIST_SIZE, keep=True)
    if listing is None:
        return False
    lines = listing.split(b"\n")
    for number, line in enumerate(lines[:-1] if not lines[-1] else lines, 1):
        if number > limits.listed:
            said.append(f"root: package-files.txt lists more than {limits.listed} files")
            return False
        name = os.fsdecode(line)
        if not names.is_plain(line):
            said.append(f"root: package-files.txt lists {names.shown(name) or repr('')}, which is "
                        f"no plain file name")
            ok = False
        elif name not in taken:
            if one(name, limits.package) is None:
                ok = False
            taken.add(name)
    return ok


class _Missing(Exception):
    """An output the build did not make."""


def _copy(directory, name, limit, path, keep):
    """The regular file NAME of DIRECTORY copied into a new file PATH, never through a link, nor
    waiting on a FIFO's writer: its bytes if KEEP, else True; _Missing, or _Refused saying why,
    if it is none or larger than LIMIT."""
    try:
        source = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                         dir_fd=directory)
    except OSError as error:
        if error.errno == errno.ENOENT:
            raise _Missing() from None
        if error.errno in (errno.ELOOP, errno.ENXIO):
            raise _Refused(_not_regular(name)) from None
        raise _Refused(f"root: the build's {name} cannot be read ({error.strerror}): not "
                       f"copied") from None
    try:
        status = os.fstat(source)
        if not stat.S_ISREG(status.st_mode):
            raise _Refused(_not_regular(name))
        too_large = _Refused(f"root: the build's {name} is larger than {limit} bytes: not copied")
        if status.st_size > limit:
            raise too_large
        kept, size = [], 0
        target = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o666)
        try:
            # A file that grows while it is copied is held to the same limit.
            while chunk := os.read(source, min(_CHUNK, limit + 1 - size)):
                size += len(chunk)
                if size > limit:
                    raise too_large
                _write_all(target, chunk)
                if keep:
                    kept.append(chunk)
        except BaseException:
            os.unlink(path)
            raise
        finally:
            os.close(target)
        return b"".join(kept) if keep else True
    finally:
        os.close(source)


def _not_regular(name):
    return f"root: the build's {name} is not a regular file (a link, a FIFO or other): not copied"


def _what(directory, name, error):
    """What NAME is, that it could not be opened as a directory."""
    try:
        mode = os.lstat(name, dir_fd=directory).st_mode
    except OSError:
        return "gone"
    if stat.S_ISLNK(mode):
        return "a symbolic link, not a directory"
    if stat.S_ISDIR(mode):
        return f"a directory that cannot be read ({error.strerror})"
    return "not a directory"


def _emptied(out):
    """OUT, a directory of no file, made if need be; a link there is removed, not followed."""
    if os.path.islink(out):
        os.unlink(out)
    os.makedirs(out, exist_ok=True)
    for entry in os.scandir(out):
        if not entry.is_dir(follow_symlinks=False):
            os.unlink(entry.path)


def _write_all(target, chunk):
    view = memoryview(chunk)
    while view:
        view = view[os.write(target, view):]


def _keep_end(log, path, limit):
    """The last LIMIT bytes of LOG into PATH."""
    with open(log, "rb") as opened:
        opened.seek(max(0, os.fstat(opened.fileno()).st_size - limit))
        end = opened.read(limit)
    with open(path, "wb") as kept:
        kept.write(end)

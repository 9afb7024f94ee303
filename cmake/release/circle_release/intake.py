"""The intake: every file of a release copied once into a private directory, so that what is
checked is what is used, whatever happens to the release's own directory meanwhile."""

import dataclasses
import errno
import hashlib
import os
import stat

from . import names

# The largest file a release holds is a few MiB: these leave room and stop a flood.
FILE_LIMIT = 512 * 1024 * 1024
TOTAL_LIMIT = 2 * 1024 * 1024 * 1024
# A release is some 30 files and their .sha256: a directory of more entries than this is no
# release, and its names are not listed, let alone sorted, in memory.
ENTRY_LIMIT = 10000
_CHUNK = 1024 * 1024


class NoRoom(OSError):
    """The private directory's file system is full."""


class TooLarge(ValueError):
    """A copy holds more than its reader takes; its text says how much."""


@dataclasses.dataclass(frozen=True)
class Copy:
    name: str
    path: str  # the copy's path in the private directory, or None when only hashed
    size: int
    sha256: str


@dataclasses.dataclass(frozen=True)
class Stray:
    name: str  # as found, maybe with bytes that are no UTF-8 (surrogateescape)
    why: str  # what it is, in words
    kind: str = ""  # what it is when no regular file ("a FIFO"), for words of a caller's own


@dataclasses.dataclass(frozen=True)
class Intake:
    files: dict  # name -> Copy
    strays: list  # of Stray, by name

    def read(self, name, limit):
        """The bytes of the copy of NAME, or TooLarge if it holds more than LIMIT, what its
        reader takes in memory."""
        copy = self.files[name]
        if copy.size > limit:
            raise TooLarge(f"it is {copy.size} bytes, more than the {limit} it can be")
        with open(copy.path, "rb") as opened:
            return opened.read(limit)


def _kind(mode):
    for test, words in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a directory"),
                        (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
                        (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device")):
        if test(mode):
            return words
    return "no regular file"


def take(release, into, file_limit=FILE_LIMIT, total_limit=TOTAL_LIMIT):
    """Copies every regular file of RELEASE, a directory, whose name is a plain file name, into
    INTO (a private directory), each read once and hashed as it is copied, or only hashed when
    INTO is None. Anything else there is a stray. Raises NoRoom when INTO's file system fills,
    OSError when RELEASE cannot be read, TooLarge when it holds more than ENTRY_LIMIT entries."""
    directory = os.open(release, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        return _take(directory, into, file_limit, total_limit)
    finally:
        os.close(directory)


def _names(directory):
    """The names in DIRECTORY, sorted, or TooLarge when they are more than ENTRY_LIMIT."""
    found = []
    with os.scandir(directory) as entries:
        for entry in entries:
            if len(found) == ENTRY_LIMIT:
                raise TooLarge(f"it holds more than {ENTRY_LIMIT} entries, more than a "
                               f"release's directory can")
            found.append(entry.name)
    return sorted(found)


def bytes_taken(release, file_limit=FILE_LIMIT, total_limit=TOTAL_LIMIT):
    """The bytes that take would copy of RELEASE, by its files' sizes now: those of its regular
    files of plain names within the limits, and nothing of a stray. OSError when RELEASE cannot
    be read, TooLarge as take."""
    directory = os.open(release, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        total = 0
        for _, _, found in _files(directory, []):
            if found <= min(file_limit, total_limit - total):
                total += found
        return total
    finally:
        os.close(directory)


def _files(directory, strays):
    """Each regular file of a plain name in DIRECTORY, open while the caller has it: (name,
    descriptor, size); what else is there goes into STRAYS."""
    for name in _names(directory):
        if not names.is_plain(name):
            strays.append(Stray(name, "no plain file name", _kind_at(directory, name)))
            continue
        # Nothing else is opened: a device's open runs its driver, a FIFO's wakes its writer.
        kind = _kind_at(directory, name)
        if kind:
            strays.append(Stray(name, kind + ", not a file", kind))
            continue
        try:
            # Never through a link, and never waiting on a FIFO's writer (should one take the
            # file's place meanwhile).
            source = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                             dir_fd=directory)
        except OSError as error:
            strays.append(Stray(name, _unopened(directory, name, error),
                                _kind_at(directory, name)))
            continue
        try:
            status = os.fstat(source)
            if not stat.S_ISREG(status.st_mode):
                strays.append(Stray(name, _kind(status.st_mode) + ", not a file",
                                    _kind(status.st_mode)))
                continue
            yield name, source, status.st_size
        finally:
            os.close(source)


def _take(directory, into, file_limit, total_limit):
    files = {}
    strays = []
    total = 0
    for name, source, found in _files(directory, strays):
        limit = min(file_limit, total_limit - total)
        # One over the limit already is not read: a sparse one could be of any size.
        copied = None if found > limit else _copy(
            source, None if into is None else os.path.join(into, name), limit)
        if copied is None:
            strays.append(Stray(name, f"larger than {min(file_limit, total_limit) // 1048576} "
                                      f"MiB, more than a release's file can be"))
            continue
        size, digest = copied
        total += size
        files[name] = Copy(name, None if into is None else os.path.join(into, name), size, digest)
    return Intake(files, strays)


def _kind_at(directory, name):
    """What NAME is when it is no regular file, else ""."""
    try:
        mode = os.lstat(name, dir_fd=directory).st_mode
    except OSError:
        return ""
    return "" if stat.S_ISREG(mode) else _kind(mode)


def _unopened(directory, name, error):
    """What NAME is, that it could not be opened as a file."""
    try:
        mode = os.lstat(name, dir_fd=directory).st_mode
    except OSError:
        return f"gone or unreadable ({os.strerror(error.errno)})"
    if error.errno == errno.ELOOP or stat.S_ISLNK(mode):
        return "a symbolic link, not a file"
    if stat.S_ISREG(mode):
        return f"a file that cannot be read ({os.strerror(error.errno)})"
    return _kind(mode) + ", not a file"


def _copy(source, path, limit):
    """Copies the open SOURCE into a new file PATH (hashes it only if PATH is None); None if it is
    over LIMIT."""
    digest = hashlib.sha256()
    size = 0
    target = None
    if path is not None:
        target = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o600)
    try:
        while True:
            chunk = os.read(source, _CHUNK)
            if not chunk:
                break
            size += len(chunk)
            if size > limit:
                if target is not None:
                    os.close(target)
                    target = None
                    os.unlink(path)
                return None
            digest.update(chunk)
            if target is not None:
                _write_all(target, chunk)
    except OSError as error:
        if error.errno in (errno.ENOSPC, errno.EDQUOT):
            raise NoRoom(error.errno, os.strerror(error.errno), path) from error
        raise
    finally:
        if target is not None:
            os.close(target)
    return size, digest.hexdigest()


def _write_all(target, chunk):
    view = memoryview(chunk)
    while view:
        written = os.write(target, view)
        view = view[written:]

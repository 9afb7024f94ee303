"""Putting a signed circle.exe back into its .zip, as sign.sh does and as verify redoes on a
rebuilt .zip: Info-ZIP's zip with the options the release's archives are made with, so that the
bytes are the same whoever does it."""

import calendar
import lzma
import os
import pathlib
import shutil
import stat
import struct
import subprocess
import tempfile
import zipfile
import zlib

from . import names

# circle.exe is some 23 KiB once signed: an entry of more than ten times that is no circle.exe of
# ours, and is read no further.
EXE_LIMIT = 256 * 1024
# The release's .zip is some 40 KiB, and zipfile holds the whole central directory of one it
# opens in memory (some 500 bytes an entry): a larger file is not opened.
ZIP_LIMIT = 4 * 1024 * 1024
# What zip -9 writes, stored and deflated: the release's .zip holds no other method.
METHODS = {zipfile.ZIP_STORED: "stored", zipfile.ZIP_DEFLATED: "deflated"}
_CHUNK = 64 * 1024
# What zipfile and its decompressors raise on bytes that are no .zip, or a damaged one.
_UNREADABLE = (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, OSError, ValueError,
               NotImplementedError, RuntimeError, struct.error, zlib.error, lzma.LZMAError)


class ExeZipError(Exception):
    """Why a .zip or an entry of it cannot be read, or a circle.exe could not be put back, in
    words for the user."""


def open_zip(archive):
    """ARCHIVE (a path) opened, no larger than ZIP_LIMIT; ExeZipError where it cannot be."""
    try:
        size = os.stat(archive).st_size
    except OSError as error:
        raise ExeZipError(f"not a .zip that can be read: {error.strerror}") from None
    if size > ZIP_LIMIT:
        raise ExeZipError(f"it is {size} bytes, more than the {ZIP_LIMIT} a release's .zip "
                          f"can be")
    try:
        return zipfile.ZipFile(archive)
    except _UNREADABLE as error:
        raise ExeZipError(f"not a .zip that can be read: {error}") from None


def entry_chunks(opened, info, limit):
    """The bytes of the entry INFO of the open .zip OPENED, a piece at a time, as long as they
    are no more than LIMIT; ExeZipError, naming the entry, where they cannot be read."""
    shown = names.shown(info.filename)
    if info.flag_bits & 0x1:
        raise ExeZipError(f"{shown} is encrypted")
    if info.compress_type not in METHODS:
        raise ExeZipError(f"{shown} is compressed by method {info.compress_type}, which no "
                          f"release's .zip holds ({', '.join(METHODS.values())} only)")
    too_large = f"{shown} unpacks to more than the {limit} bytes it can be"
    if info.file_size > limit:
        raise ExeZipError(too_large)
    size = 0
    try:
        with opened.open(info) as entry:
            # zipfile checks the CRC-32 once the entry's last byte is read.
            while chunk := entry.read(_CHUNK):
                size += len(chunk)
                if size > limit:
                    raise ExeZipError(too_large)
                yield chunk
    except zipfile.BadZipFile as error:
        raise ExeZipError(f"{shown} is damaged: {error}") from None
    except _UNREADABLE as error:
        raise ExeZipError(f"{shown} is damaged or cut short: {error}") from None


def exe_entries(archive):
    """The names of the .exe entries of ARCHIVE (a path), in the archive's order."""
    with open_zip(archive) as opened:
        return [info.filename for info in opened.infolist()
                if info.filename.endswith(".exe") and not info.is_dir()]


def entry_info(archive, name):
    """The ZipInfo of entry NAME of ARCHIVE."""
    with open_zip(archive) as opened:
        return _info(opened, name)


def read_entry(archive, name, limit=EXE_LIMIT):
    """The bytes of entry NAME of ARCHIVE, no more than LIMIT of them."""
    with open_zip(archive) as opened:
        return b"".join(entry_chunks(opened, _info(opened, name), limit))


def extract_entry(archive, name, target, limit=EXE_LIMIT):
    """Entry NAME of ARCHIVE written to TARGET, a new file, no more than LIMIT bytes of it."""
    with open_zip(archive) as opened, open(target, "xb") as out:
        for chunk in entry_chunks(opened, _info(opened, name), limit):
            out.write(chunk)


def _info(opened, name):
    try:
        return opened.getinfo(name)
    except KeyError:
        raise ExeZipError(f"no entry {names.shown(name)}") from None


def _mode_and_time(info):
    """The mode and time that unzip gives the entry's file, which zip then records again."""
    # unzip keeps no setuid, setgid or sticky bit, and neither does a signed circle.exe.
    mode = (info.external_attr >> 16) & 0o777 or 0o644
    return mode, _extended_time(info.extra) or calendar.timegm(info.date_time + (0, 0, 0))


def _extended_time(extra):
    """The modification time of an extended-timestamp field (0x5455) in EXTRA, or None."""
    at = 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        body = extra[at + 4:at + 4 + size]
        if kind == 0x5455 and len(body) >= 5 and body[0] & 1:
            return struct.unpack_from("<i", body, 1)[0]
        at += 4 + size
    return None


def _copy_regular(source, target):
    """SOURCE's bytes into a new TARGET; a link or other non-file SOURCE is refused, as the
    mode and time set on TARGET next would reach a link's target."""
    try:
        fd = os.open(source, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError as error:
        if os.path.islink(source):
            raise ExeZipError(f"{source.name} is a symbolic link, not the signed file") from None
        raise ExeZipError(f"cannot read {source.name}: {error.strerror}") from None
    with os.fdopen(fd, "rb") as file:
        if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
            raise ExeZipError(f"{source.name} is not a regular file")
        with open(target, "xb") as out:
            shutil.copyfileobj(file, out)


def put_exe(archive, signed_exe, entry=None, zip_tool="zip"):
    """Replaces ARCHIVE's .exe entry (ENTRY, or its one .exe) by SIGNED_EXE's bytes, keeping the
    entry's name, place, time and mode, with `zip -X -D -9` as the release's archives are made."""
    archive = pathlib.Path(archive).resolve()
    if entry is None:
        entries = exe_entries(archive)
        if len(entries) != 1:
            raise ExeZipError(f"{len(entries)} .exe entries, not one, in {archive.name}")
        entry = entries[0]
    if entry.startswith("/") or ".." in entry.split("/") or entry.startswith("-"):
        raise ExeZipError("an .exe entry whose name is no path inside the archive")
    info = entry_info(archive, entry)
    mode, when = _mode_and_time(info)
    # Beside the archive, which sign.sh keeps on the release's own file system: never in TMPDIR.
    with tempfile.TemporaryDirectory(prefix=".circle-exe.", dir=archive.parent) as scratch:
        path = pathlib.Path(scratch, entry)
        path.parent.mkdir(parents=True, exist_ok=True)
        _copy_regular(pathlib.Path(signed_exe), path)
        os.chmod(path, mode)
        os.utime(path, (when, when))
        env = dict(os.environ, TZ="UTC0", LC_ALL="C")
        done = subprocess.run([zip_tool, "-q", "-X", "-D", "-9", str(archive), "--", entry],
                              cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)
        if done.returncode != 0:
            said = " ".join((done.stdout + done.stderr).split())
            raise ExeZipError(f"zip could not put {entry} back: {said or done.returncode}")
    return entry


def is_regular_entry(info):
    """True if the entry is a regular file (not a directory or a link)."""
    kind = stat.S_IFMT(info.external_attr >> 16)
    return not info.is_dir() and kind in (0, stat.S_IFREG)

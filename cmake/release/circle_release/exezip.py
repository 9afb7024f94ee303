"""Putting a signed circle.exe back into its .zip, as sign.sh does and as verify redoes on a
rebuilt .zip: Info-ZIP's zip with the options the release's archives are made with, so that the
bytes are the same whoever does it."""

import calendar
import os
import pathlib
import shutil
import stat
import struct
import subprocess
import tempfile
import zipfile


class ExeZipError(Exception):
    """Why a circle.exe could not be put back, in words for the user."""


def exe_entries(archive):
    """The names of the .exe entries of ARCHIVE (a path), in the archive's order."""
    try:
        with zipfile.ZipFile(archive) as opened:
            return [info.filename for info in opened.infolist()
                    if info.filename.endswith(".exe") and not info.is_dir()]
    except (zipfile.BadZipFile, OSError) as error:
        raise ExeZipError(f"not a .zip that can be read: {error}") from error


def entry_info(archive, name):
    """The ZipInfo of entry NAME of ARCHIVE."""
    with zipfile.ZipFile(archive) as opened:
        return opened.getinfo(name)


def read_entry(archive, name):
    """The bytes of entry NAME of ARCHIVE."""
    with zipfile.ZipFile(archive) as opened:
        return opened.read(name)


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

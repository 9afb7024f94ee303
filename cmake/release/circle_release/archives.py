"""What differs between two .zip or two tar archives, entry by entry, in words: entries added,
missing or in another order, and for each entry its type, mode, time, size, content and comment."""

import datetime
import hashlib
import stat
import tarfile
import zipfile
import zlib

from . import exezip, names

_CHUNK = 1024 * 1024


def same_file(a, b, start_a=0, start_b=0):
    """True if the files A and B hold the same bytes, from START_A and START_B on."""
    with open(a, "rb") as one, open(b, "rb") as other:
        one.seek(start_a)
        other.seek(start_b)
        while True:
            x, y = one.read(_CHUNK), other.read(_CHUNK)
            if x != y:
                return False
            if not x:
                return True


# Enough of the differences to say what happened; the rest are counted.
SHOWN = 8
# An entry that unpacks to more than this is hashed no further: no entry of a release is near it
# (the largest, a notices file, is some 75 KiB).
ENTRY_LIMIT = 64 * 1024 * 1024
# What a .zip's comparison unpacks of both archives in all (the release's unpacks to some 100 KiB):
# deflate packs zeros a thousand to one, so a .zip within its limit could unpack to gigabytes.
UNPACK_LIMIT = 256 * 1024 * 1024
# A source release holds a few hundred entries; tarfile keeps some 500 bytes for each it reads.
MAX_MEMBERS = 20000


# git archive's one pax header names its commit in some 50 bytes; tarfile reads a pax header or a
# GNU long name whole, and a pax header's records into a dict of many times its size.
HEADER_LIMIT = 64 * 1024
_EXTENDED = (tarfile.XHDTYPE, tarfile.XGLTYPE, tarfile.SOLARIS_XHDTYPE, tarfile.GNUTYPE_LONGNAME,
             tarfile.GNUTYPE_LONGLINK)


# The characters of a name that its words show: a tar's may be 64 KiB, four times that shown, and
# every one added or changed is a word.
NAME_SHOWN = 256


def _shown(name):
    shown = names.shown(name[:NAME_SHOWN])
    return shown + "..." if len(name) > NAME_SHOWN else shown


class ArchiveError(ValueError):
    """An archive holds more than one of the release's can; its text says what."""


class _Bounded(tarfile.TarInfo):
    """A member whose extended header, should it have one larger than HEADER_LIMIT, is refused
    before tarfile reads it."""

    @classmethod
    def fromtarfile(cls, opened):
        start = opened.fileobj.tell()
        try:
            header = cls.frombuf(opened.fileobj.read(tarfile.BLOCKSIZE), opened.encoding,
                                 opened.errors)
        except tarfile.HeaderError:
            # Not a header: tarfile's own reading says what it is.
            header = None
        if header is not None and header.type in _EXTENDED and header.size > HEADER_LIMIT:
            raise ArchiveError(f"it holds an extended header of more than {HEADER_LIMIT} bytes, "
                               f"more than a source release's")
        opened.fileobj.seek(start)
        return super().fromtarfile(opened)


def _digest(chunks):
    """The SHA-256 of what an entry holds, given a piece at a time, within ENTRY_LIMIT."""
    digest = hashlib.sha256()
    size = 0
    for chunk in chunks:
        size += len(chunk)
        if size > ENTRY_LIMIT:
            return f"more than {ENTRY_LIMIT // 1048576} MiB"
        digest.update(chunk)
    return digest.hexdigest()


def _zip_kind(info):
    kind = stat.S_IFMT(info.external_attr >> 16)
    if info.is_dir() or kind == stat.S_IFDIR:
        return "a directory"
    if kind == stat.S_IFLNK:
        return "a symbolic link"
    return "a file"


def _zip_facts(opened, info):
    """The facts of a .zip entry that a rebuild must give it too, by name."""
    return {
        "type": _zip_kind(info),
        "mode": f"{(info.external_attr >> 16) & 0o7777:o}",
        "time": "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}".format(*info.date_time),
        "size": str(info.file_size),
        "content": _content(opened, info),
        "comment": names.shown(info.comment.decode("utf-8", "surrogateescape")),
        "extra fields": info.extra.hex(),
        "system": str(info.create_system),
        "compression": str(info.compress_type),
    }


def _content(opened, info):
    return _digest(exezip.entry_chunks(opened, info, ENTRY_LIMIT))


def zip_differences(published, rebuilt):
    """What differs between the .zip files PUBLISHED and REBUILT (paths), as a list of words."""
    try:
        with exezip.open_zip(published) as ours_a, exezip.open_zip(rebuilt) as ours_b:
            words = []
            if ours_a.comment != ours_b.comment:
                words.append("its archive comment "
                             f"'{names.shown(ours_a.comment.decode('utf-8', 'surrogateescape'))}'"
                             " is not the rebuilt one's")
            a = {info.filename: info for info in ours_a.infolist()}
            b = {info.filename: info for info in ours_b.infolist()}
            words += _membership(list(a), list(b))
            # zipfile stops an entry at the size its directory gives, so these sizes bound it.
            if sum(a[name].file_size + b[name].file_size for name in a if name in b) > \
                    UNPACK_LIMIT:
                return _cut(words + [f"its entries and the rebuilt ones unpack to more than "
                                     f"{UNPACK_LIMIT // 1048576} MiB in all, more than a "
                                     f"release's .zip: their contents were not compared"])
            for name in a:
                if name in b:
                    words += _facts_differ(name, _zip_facts(ours_a, a[name]),
                                           _zip_facts(ours_b, b[name]), "rebuilt")
            return _cut(words)
    except exezip.ExeZipError as error:
        return [str(error)]
    # zlib's error is an entry's damaged deflated data; zipfile's RuntimeError an entry it
    # takes for encrypted.
    except (zipfile.BadZipFile, OSError, EOFError, NotImplementedError, RuntimeError,
            zlib.error) as error:
        return [f"not a .zip that can be read: {error}"]


def _membership(a, b):
    """Entries added, missing, or in another order: A published, B rebuilt."""
    words = []
    # Each set made once: a .zip may hold tens of thousands of entries.
    in_a, in_b = set(a), set(b)
    added = [name for name in a if name not in in_b]
    missing = [name for name in b if name not in in_a]
    if added:
        words.append("added: " + _listed(added))
    if missing:
        words.append("missing: " + _listed(missing))
    common_a = [name for name in a if name in in_b]
    common_b = [name for name in b if name in in_a]
    if common_a != common_b:
        words.append("its entries are in another order")
    return words


def _listed(found):
    """The names FOUND, the first SHOWN of them, the rest counted."""
    shown = ", ".join(names.shown(name) for name in found[:SHOWN])
    return shown + (f" and {len(found) - SHOWN} more" if len(found) > SHOWN else "")


def _facts_differ(name, a, b, other):
    """Each fact of entry NAME that differs between A and B, B being OTHER's ("rebuilt")."""
    shown = _shown(name)
    words = []
    for fact in a:
        if a[fact] == b[fact]:
            continue
        if fact == "content":
            words.append(f"{shown}: changed")
        elif fact == "extra fields":
            words.append(f"{shown}: its extra fields differ")
        else:
            words.append(f"{shown}: its {fact} is {a[fact] or 'none'}, {other} "
                         f"{b[fact] or 'none'}")
    return words


def _cut(words):
    if len(words) > SHOWN:
        return words[:SHOWN] + [f"{len(words) - SHOWN} more"]
    return words


_TAR_TYPES = {tarfile.REGTYPE: "a file", tarfile.AREGTYPE: "a file", tarfile.DIRTYPE:
              "a directory", tarfile.SYMTYPE: "a symbolic link", tarfile.LNKTYPE: "a hard link",
              tarfile.FIFOTYPE: "a FIFO", tarfile.CHRTYPE: "a device", tarfile.BLKTYPE: "a device"}


def _tar_facts(opened, member):
    content = ""
    if member.isfile():
        entry = opened.extractfile(member)
        content = _digest(iter(lambda: entry.read(_CHUNK), b""))
    return {
        "type": _TAR_TYPES.get(member.type, "an entry of another kind"),
        "mode": f"{member.mode:o}",
        "link": _shown(member.linkname),
        "time": datetime.datetime.fromtimestamp(member.mtime, datetime.timezone.utc)
        .strftime("%Y-%m-%d %H:%M:%S"),
        "owner": f"{member.uid}:{member.gid} {_shown(member.uname)}:{_shown(member.gname)}",
        "content": content,
    }


def tar_differences(published, reference):
    """What differs between the tar archives PUBLISHED and REFERENCE (binary file objects, tar
    already decompressed), as a list of words: 'NOTES added', 'src/main.cpp: changed', ..."""
    try:
        # Never decompressed here, as a stream within a stream would unpack without a limit.
        with tarfile.open(fileobj=published, mode="r:", tarinfo=_Bounded) as ours_a, \
                tarfile.open(fileobj=reference, mode="r:", tarinfo=_Bounded) as ours_b:
            a = _members(ours_a)
            b = _members(ours_b)
            words = [f"{_shown(name)} added" for name in a if name not in b]
            words += [f"{_shown(name)} missing" for name in b if name not in a]
            if [name for name in a if name in b] != [name for name in b if name in a]:
                words.append("its entries are in another order")
            for name in a:
                if name in b:
                    words += _facts_differ(name, _tar_facts(ours_a, a[name]),
                                           _tar_facts(ours_b, b[name]), "in the tag")
            if not words and ours_a.pax_headers != ours_b.pax_headers:
                words.append("its global header (the commit it names) differs")
            return _cut(words)
    except ArchiveError as error:
        return [str(error)]
    except (tarfile.TarError, OSError, EOFError, ValueError, OverflowError) as error:
        # A time too far off for datetime is as unreadable as a damaged header.
        return [f"not a tar archive that can be read: {error}"]


def _members(opened):
    """The members by name, in order, read one at a time up to MAX_MEMBERS; a name twice is kept
    as its last, and said."""
    members = {}
    for count, member in enumerate(opened, start=1):
        if count > MAX_MEMBERS:
            raise ArchiveError(f"it holds more than {MAX_MEMBERS} entries, more than a source "
                               f"release can")
        members.pop(member.name, None)
        members[member.name] = member
    return members

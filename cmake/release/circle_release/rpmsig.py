"""An .rpm's OpenPGP header signature, read from the file's own structure rather than from rpm,
whose keyring and policy are not the release's.

An .rpm is a 96-byte lead, a signature header padded to a multiple of 8 bytes, the main header
and the payload. Each header is a magic, an index of (tag, type, offset, count) entries and a
store; the header signature (tag 268 for RSA, 267 for DSA and EdDSA) covers the main header's
bytes exactly as the file holds them, and the main header lists the payload's digest, so one
signature vouches for the whole package.
"""

from __future__ import annotations

import dataclasses
import datetime
import hashlib
import io
import pathlib
import typing

from . import openpgp

LEAD_SIZE = 96
LEAD_MAGIC = b"\xed\xab\xee\xdb"
HEADER_MAGIC = b"\x8e\xad\xe8\x01\x00\x00\x00\x00"
# rpm's own limits on a header's index and signature store; its main header's store may be
# 256 MiB, but verify holds one in memory and a release's is some 10 KiB.
MAX_ENTRIES = 0xFFFF
MAX_SIGNATURE_STORE = 64 * 1024 * 1024
MAX_STORE = 32 * 1024 * 1024
_CHUNK = 1024 * 1024

TAG_RSA, TAG_DSA = 268, 267
TAG_PAYLOAD_DIGEST, TAG_PAYLOAD_DIGEST_ALGO = 5092, 5093
TYPE_INT32, TYPE_STRING, TYPE_BIN, TYPE_STRING_ARRAY = 4, 6, 7, 8
# RPM's hash algorithm numbers are OpenPGP's.
PAYLOAD_HASHES = {8: "sha256", 9: "sha384", 10: "sha512", 11: "sha224"}


class RpmError(ValueError):
    """Bytes that are not the .rpm they claim to be; its text says what is wrong."""


@dataclasses.dataclass(frozen=True)
class Rpm:
    header: bytes  # the main header, magic to store's end: what the header signature covers
    signature: bytes | None  # the OpenPGP signature packet of tag 268 or 267, if any
    tag: int | None  # which of the two it came from
    payload_ok: bool | None  # the payload's digest against the header's list; None if unlisted


@dataclasses.dataclass(frozen=True)
class _Header:
    entries: list[tuple[int, int, int, int]]
    store: memoryview  # of raw
    end: int  # where it ends in the file, before any padding
    raw: bytes  # magic to store's end


def _size(file: typing.BinaryIO) -> int:
    size = file.seek(0, io.SEEK_END)
    file.seek(0)
    return size


def _header(file: typing.BinaryIO, size: int, start: int, what: str, max_store: int) -> _Header:
    """The header at START of FILE (SIZE bytes long), read whole only once its counts are found
    within rpm's limits and the file."""
    file.seek(start)
    intro = file.read(16)
    if len(intro) < 16:
        raise RpmError(f"it ends before its {what} (byte {start})")
    if intro[:8] != HEADER_MAGIC:
        raise RpmError(f"its {what} at byte {start} does not start with a header's magic")
    count = int.from_bytes(intro[8:12], "big")
    store_size = int.from_bytes(intro[12:16], "big")
    if count < 1 or count > MAX_ENTRIES:
        raise RpmError(f"its {what} claims {count} index entries")
    if store_size > max_store:
        raise RpmError(f"its {what} claims a store of {store_size} bytes")
    end = start + 16 + 16 * count + store_size
    if end > size:
        raise RpmError(f"it ends inside its {what}, which claims {count} entries and "
                       f"{store_size} bytes of store")
    # Read again from its magic in one piece, its store a view of it: the header is held once.
    file.seek(start)
    raw = file.read(end - start)
    if len(raw) != end - start:
        raise RpmError(f"it ends inside its {what}, which claims {count} entries and "
                       f"{store_size} bytes of store")
    entries = []
    for i in range(count):
        at = 16 + 16 * i
        tag, kind, offset, items = (int.from_bytes(raw[at + j:at + j + 4], "big")
                                    for j in range(0, 16, 4))
        if offset > store_size or (kind == TYPE_BIN and offset + items > store_size):
            raise RpmError(f"an entry of its {what} (tag {tag}) points outside its store")
        entries.append((tag, kind, offset, items))
    return _Header(entries, memoryview(raw)[16 + 16 * count:], end, raw)


def _only(header: _Header, tag: int, what: str):
    found = [e for e in header.entries if e[0] == tag]
    if len(found) > 1:
        raise RpmError(f"its {what} holds tag {tag} {len(found)} times")
    return found[0] if found else None


def _string(header: _Header, entry) -> str:
    base = len(header.raw) - len(header.store)
    end = header.raw.find(b"\0", base + entry[2])
    if end < 0:
        raise RpmError(f"a string of tag {entry[0]} runs past its header's store")
    return header.raw[base + entry[2]:end].decode("ascii", "replace")


def _signature_header(file: typing.BinaryIO, size: int) -> tuple[_Header, int]:
    """The signature header, and where the main header starts."""
    lead = file.read(LEAD_SIZE)
    if len(lead) < LEAD_SIZE:
        raise RpmError(f"it is {len(lead)} bytes long, shorter than an .rpm's lead")
    if lead[:4] != LEAD_MAGIC:
        raise RpmError("its lead does not start with an .rpm's magic")
    signature = _header(file, size, LEAD_SIZE, "signature header", MAX_SIGNATURE_STORE)
    main_start = signature.end + (-signature.end % 8)
    if file.read(main_start - signature.end).strip(b"\0"):
        raise RpmError("the padding after its signature header is not zeros")
    return signature, main_start


def _parse(file: typing.BinaryIO) -> Rpm:
    size = _size(file)
    signature, main_start = _signature_header(file, size)
    packet = tag = None
    for candidate in (TAG_RSA, TAG_DSA):
        entry = _only(signature, candidate, "signature header")
        if entry is not None:
            if entry[1] != TYPE_BIN:
                raise RpmError(f"its signature of tag {candidate} is of type {entry[1]}, not "
                               "binary")
            packet = bytes(signature.store[entry[2]:entry[2] + entry[3]])
            tag = candidate
            break
    # Let go before the main header is read, so that the two are never held at once.
    del signature
    main = _header(file, size, main_start, "main header", MAX_STORE)
    payload_ok = None
    digest = _only(main, TAG_PAYLOAD_DIGEST, "main header")
    if digest is not None:
        if digest[1] != TYPE_STRING_ARRAY or digest[3] < 1:
            raise RpmError("its payload digest is not a list of strings")
        algo = _only(main, TAG_PAYLOAD_DIGEST_ALGO, "main header")
        number = 8
        if algo is not None:
            if algo[1] != TYPE_INT32 or algo[3] != 1 or algo[2] + 4 > len(main.store):
                raise RpmError("its payload digest's algorithm is not one number")
            number = int.from_bytes(main.store[algo[2]:algo[2] + 4], "big")
        if number not in PAYLOAD_HASHES:
            raise RpmError(f"its payload digest is of hash algorithm {number}, which nothing "
                           "here reads")
        listed = _string(main, digest)
        # The payload is hashed a piece at a time, never held: it is most of the file.
        hashed = hashlib.new(PAYLOAD_HASHES[number])
        file.seek(main.end)
        while chunk := file.read(_CHUNK):
            hashed.update(chunk)
        payload_ok = hashed.hexdigest() == listed
    return Rpm(main.raw, packet, tag, payload_ok)


def parse(data: bytes) -> Rpm:
    """The .rpm's main header and header signature, by its structure; RpmError if malformed."""
    return _parse(io.BytesIO(data))


def read(path: pathlib.Path) -> Rpm:
    """The .rpm at PATH, as parse reads it, its headers alone held in memory."""
    with open(path, "rb") as file:
        return _parse(file)


def judge(path: pathlib.Path, keyrings: list[pathlib.Path],
          now: datetime.datetime) -> openpgp.Signature:
    """The verdict on an .rpm's header signature by the given keys, by openpgp's rules; a
    malformed or unsigned .rpm, or one whose payload its header does not list, is refused."""
    try:
        rpm = read(path)
    except (RpmError, OSError) as error:
        return openpgp.Signature(None, None, None, False, f"refused: not a readable .rpm: {error}")
    if rpm.signature is None:
        return openpgp.Signature(None, None, None, False,
                                 "refused: it has no OpenPGP header signature")
    verdict = openpgp.judge_packet(rpm.header, rpm.signature, keyrings, now)
    if verdict.good and rpm.payload_ok is False:
        return dataclasses.replace(verdict, good=False, words="refused: its header's signature "
                                   "holds, but its payload is not the one that header lists")
    if verdict.good and rpm.payload_ok is None:
        return dataclasses.replace(verdict, good=False, words="refused: its header lists no "
                                   "digest of its payload, so its signature does not cover it")
    return verdict


def header_and_signature(data: bytes) -> tuple[bytes, bytes | None]:
    """The main header's bytes and the header signature's packet (None if unsigned); RpmError
    if malformed, or if the payload is not the one the header lists, as the signature then
    vouches for another package."""
    rpm = parse(data)
    if rpm.payload_ok is False:
        raise RpmError("its payload is not the one its header lists")
    if rpm.payload_ok is None:
        raise RpmError("its header lists no digest of its payload")
    return rpm.header, rpm.signature


def signature_end(data: bytes) -> int:
    """Where the main header starts: what comes before it is what signing alone changes."""
    file = io.BytesIO(data)
    return _signature_header(file, _size(file))[1]


def main_header_start(path: pathlib.Path) -> int:
    """signature_end of the .rpm at PATH, its signature header alone read."""
    with open(path, "rb") as file:
        return _signature_header(file, _size(file))[1]

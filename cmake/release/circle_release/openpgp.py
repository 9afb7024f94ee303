"""OpenPGP signatures judged the way a release's users need them judged.

sqv, Debian's verifier, is the one judge of a signature: it is given every key of the given keys
files and the caller's `now` (with a clock skew of minutes), and what it refuses is refused. It
judges each signature at its own time: one by a key that expired, or was revoked as superseded or
retired, after it signed still counts; a revocation for compromise, or with no reason, refuses
every signature by that key. The packets are parsed here only to explain its verdict (who the
signer is, when a signature, an expiry and a revocation were made) and to refuse more than it does
(a weak hash, a signature from the future): never to count one that it refused.

A keys file's packets go to sqv in certificates: a revocation counts for the key it names wherever
it is given, and one that no given key can take is an error, as sqv would drop it unseen.
"""

from __future__ import annotations

import base64
import binascii
import dataclasses
import datetime
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import typing

# A signer's clock may run a little ahead of ours; more than this is a signature from the future.
SKEW = datetime.timedelta(minutes=5)
# sqv gets this long per signature, as a hung tool must not hang the verifier.
SQV_TIMEOUT = 60
# A keyring or a signature larger than this is no keyring or signature of ours.
MAX_SIZE = 16 * 1024 * 1024
# Each signature costs a run of sqv: a file of thousands would keep the verifier busy for hours.
MAX_SIGNATURES = 32
# The release keys file holds a few keys of some ten packets each, none over a few KiB: packets
# are counted as they are read, and one that claims more than MAX_PACKET is refused before its
# body is copied.
MAX_PACKETS = 10000
MAX_PACKET = 1024 * 1024

HASHES = {1: "MD5", 2: "SHA-1", 3: "RIPEMD160", 8: "SHA256", 9: "SHA384", 10: "SHA512",
          11: "SHA224", 12: "SHA3-256", 14: "SHA3-512"}
WEAK_HASHES = {1, 2, 3}

REASONS = {0: "with no reason given", 1: "as superseded", 2: "as compromised", 3: "as retired"}
# Reasons 1 and 3 say the key was fine until its revocation; any other code, including the
# private ones, may mean its secret was out long before, so it refuses everything.
SOFT_REASONS = {1, 3}

# Packet tags and signature types (RFC 9580, 5.1 and 5.2.1).
TAG_SIGNATURE, TAG_SECRET_KEY, TAG_PUBLIC_KEY, TAG_SECRET_SUBKEY = 2, 5, 6, 7
TAG_MARKER, TAG_USER_ID, TAG_PUBLIC_SUBKEY, TAG_USER_ATTRIBUTE = 10, 13, 14, 17
SIG_BINARY, SIG_TEXT = 0x00, 0x01
SIG_CERTIFICATIONS = {0x10, 0x11, 0x12, 0x13}
SIG_SUBKEY_BINDING, SIG_DIRECT_KEY = 0x18, 0x1F
SIG_KEY_REVOCATION, SIG_SUBKEY_REVOCATION = 0x20, 0x28
# The types that speak of a key, its user IDs or subkeys, and so may be given in a keys file.
SIG_OF_KEYS = SIG_CERTIFICATIONS | {SIG_SUBKEY_BINDING, 0x19, SIG_DIRECT_KEY, SIG_KEY_REVOCATION,
                                    SIG_SUBKEY_REVOCATION, 0x30}


class PacketError(ValueError):
    """Bytes that are not the OpenPGP packets they should be; its text says why."""


class TooMany(PacketError):
    """More packets, or signatures, than any of ours holds; its text says which limit."""


class ToolMissing(RuntimeError):
    """sqv is not installed."""


@dataclasses.dataclass(frozen=True)
class Signature:
    fingerprint: str | None  # the signing key's primary fingerprint (upper-case hex), if known
    user_id: str | None  # its primary user ID, if the key is in the given keyrings
    created: datetime.datetime | None  # the signature's creation time, UTC
    good: bool  # counts: a good signature by a key of the given keyrings
    words: str  # for the user: why it counts or not, with dates


@dataclasses.dataclass(frozen=True)
class Packet:
    tag: int
    body: bytes
    raw: bytes  # the packet as framed, header included, to hand to sqv alone


@dataclasses.dataclass(frozen=True)
class SignatureInfo:
    version: int
    sig_type: int
    hash_alg: int
    created: datetime.datetime | None
    issuer_fingerprint: str | None
    issuer_key_id: str | None
    key_expires_after: int | None  # seconds after the key's creation, from subpacket 9
    reason: int | None
    reason_text: str
    primary_user_id: bool


@dataclasses.dataclass
class Revocation:
    reason: int | None
    created: datetime.datetime

    @property
    def soft(self) -> bool:
        return self.reason in SOFT_REASONS


@dataclasses.dataclass
class Key:
    """What the given keyrings say of one primary key and its subkeys."""

    fingerprint: str
    created: datetime.datetime
    subkeys: dict[str, datetime.datetime]  # fingerprint -> creation
    user_ids: list[str]
    primary_user_id: str | None
    expires: datetime.datetime | None
    expiry_set: datetime.datetime | None  # when the self-signature that says so was made
    revocations: list[Revocation]
    bound: datetime.datetime | None  # its earliest self-signature, since when sqv takes it as bound
    subkey_revocations: dict[str, list[Revocation]]
    packets: list[bytes]  # its packets as framed, every copy given

    def key_ids(self) -> set[str]:
        return {key_id(f) for f in [self.fingerprint, *self.subkeys]}

    def fingerprints(self) -> set[str]:
        return {self.fingerprint, *self.subkeys}

    def hard_revocation(self) -> Revocation | None:
        hard = [r for r in self.revocations if not r.soft]
        return min(hard, key=lambda r: r.created) if hard else None

    def soft_revocation(self) -> Revocation | None:
        soft = [r for r in self.revocations if r.soft]
        return min(soft, key=lambda r: r.created) if soft else None


def key_id(fingerprint: str) -> str:
    # A v4 key's ID ends its fingerprint; a v6 key's starts it (RFC 9580, 5.5.4).
    return fingerprint[-16:] if len(fingerprint) == 40 else fingerprint[:16]


def shown_date(when: datetime.datetime) -> str:
    return when.astimezone(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def _utc(seconds: int) -> datetime.datetime:
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)


# Framing.

def _crc24_table() -> list[int]:
    table = []
    for byte in range(256):
        crc = byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
        table.append(crc & 0xFFFFFF)
    return table


# A byte at a time by table, as a 16 MiB keyring bit by bit would take a minute.
_CRC24 = _crc24_table()


def crc24(data: bytes) -> int:
    crc = 0xB704CE
    table = _CRC24
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFF) ^ table[(crc >> 16) ^ byte]
    return crc


def _binary(data: bytes) -> bool:
    # A byte order mark has the packet bit too, but starts text that an editor saved.
    return bool(data[:1]) and bool(data[0] & 0x80) and not data.startswith(b"\xef\xbb\xbf")


# An armoured block: its first line, its armour headers (each line with a colon, up to an empty
# line or the first without one), and its body, up to its last line (RFC 9580, 6.2).
_BEGIN = re.compile(rb"^[ \t\r\f\v]*-----BEGIN (PGP [^\n]*)-----[ \t\r\f\v]*$", re.M)
_NO_HEADER = re.compile(rb"^[^\n:]*$", re.M)
_CHECKSUM = re.compile(rb"^[ \t\r\f\v]*=([^\n]*)$", re.M)
_INNER_SPACE = re.compile(rb"[^\s][ \t\r\f\v]+[^\s]")
_SPACE = b" \t\r\n\f\v"


def dearmor(data: bytes, limit: int = MAX_SIZE) -> bytes:
    """The binary packets of armoured data (every block, text around them ignored), or the data
    itself when it is binary already; PacketError for data larger than LIMIT. Each block is
    found and decoded by searches over the whole, never a list of its lines."""
    if len(data) > limit:
        raise PacketError(f"it is larger than {limit} bytes")
    if _binary(data):
        return data
    data = data.replace(b"\r\n", b"\n")
    out = bytearray()
    pos = 0
    found = False
    while (begin := _BEGIN.search(data, pos)) is not None:
        found = True
        kind = begin.group(1)
        shown = kind.decode(errors="replace")
        # Searched for, not matched line by line, as a regular expression's repetition keeps
        # a place for each line it took.
        after = _NO_HEADER.search(data, begin.end() + 1)
        at = after.start() if after else len(data)
        end = re.compile(rb"^[ \t\r\f\v]*-----END " + re.escape(kind) + rb"-----[ \t\r\f\v]*$",
                         re.M).search(data, at)
        if end is None:
            raise PacketError(f"the armoured {shown} block has no end")
        text = data[at:end.start()]
        pos = end.end()
        checksum = None
        for match in _CHECKSUM.finditer(text):
            checksum = match.group(1).rstrip()
        text = _CHECKSUM.sub(b"", text)
        if _INNER_SPACE.search(text):
            raise PacketError("an armoured block is not base64: a line holds a space")
        try:
            block = base64.b64decode(text.translate(None, _SPACE), validate=True)
            if checksum is not None and base64.b64decode(checksum, validate=True) != \
                    crc24(block).to_bytes(3, "big"):
                raise PacketError("an armoured block's checksum does not match its content")
        except binascii.Error as error:
            raise PacketError(f"an armoured block is not base64: {error}") from None
        out += block
    if not found:
        raise PacketError("neither armoured nor binary OpenPGP data")
    return bytes(out)


def packets(data: bytes, limit: int = MAX_PACKETS) -> list[Packet]:
    """The packets of binary OpenPGP data, by their framing (RFC 9580, 4.2); TooMany once more
    than LIMIT are read."""
    return list(_counted(framed(data), limit))


def _counted(found: typing.Iterator[Packet], limit: int) -> typing.Iterator[Packet]:
    for count, packet in enumerate(found, start=1):
        if count > limit:
            raise TooMany(f"it holds more than {limit} packets, more than any of ours")
        yield packet


def framed(data: bytes) -> typing.Iterator[Packet]:
    """The packets of binary OpenPGP data one at a time, each length checked against what is
    left and MAX_PACKET before its body is copied."""
    pos = 0
    while pos < len(data):
        start = pos
        first = data[pos]
        pos += 1
        if not first & 0x80:
            raise PacketError(f"byte {start} does not start a packet")
        cut = f"the packet at byte {start} is cut short"
        large = f"the packet at byte {start} is larger than the {MAX_PACKET} bytes one can be"
        if first & 0x40:
            tag = first & 0x3F
            body = bytearray()
            while True:
                if pos >= len(data):
                    raise PacketError(cut)
                octet = data[pos]
                if octet < 192:
                    length, pos = octet, pos + 1
                    partial = False
                elif octet < 224:
                    if pos + 2 > len(data):
                        raise PacketError(cut)
                    length, pos = ((octet - 192) << 8) + data[pos + 1] + 192, pos + 2
                    partial = False
                elif octet == 255:
                    if pos + 5 > len(data):
                        raise PacketError(cut)
                    length, pos = int.from_bytes(data[pos + 1:pos + 5], "big"), pos + 5
                    partial = False
                else:
                    length, pos = 1 << (octet & 0x1F), pos + 1
                    partial = True
                if pos + length > len(data):
                    raise PacketError(cut)
                if len(body) + length > MAX_PACKET:
                    raise PacketError(large)
                body += data[pos:pos + length]
                pos += length
                if not partial:
                    break
            body = bytes(body)
        else:
            tag = (first >> 2) & 0x0F
            size = {0: 1, 1: 2, 2: 4}.get(first & 3)
            if size is None:
                # An old-format packet of indeterminate length runs to the end of the data.
                length = len(data) - pos
            else:
                if pos + size > len(data):
                    raise PacketError(cut)
                length = int.from_bytes(data[pos:pos + size], "big")
                pos += size
            if pos + length > len(data):
                raise PacketError(cut)
            if length > MAX_PACKET:
                raise PacketError(large)
            body = data[pos:pos + length]
            pos += length
        yield Packet(tag, body, data[start:pos])


def _subpackets(area: bytes) -> list[tuple[int, bytes]]:
    out = []
    pos = 0
    while pos < len(area):
        octet = area[pos]
        if octet < 192:
            length, pos = octet, pos + 1
        elif octet < 255:
            if pos + 2 > len(area):
                raise PacketError("a signature subpacket is cut short")
            length, pos = ((octet - 192) << 8) + area[pos + 1] + 192, pos + 2
        else:
            if pos + 5 > len(area):
                raise PacketError("a signature subpacket is cut short")
            length, pos = int.from_bytes(area[pos + 1:pos + 5], "big"), pos + 5
        if length < 1 or pos + length > len(area):
            raise PacketError("a signature subpacket is cut short")
        out.append((area[pos] & 0x7F, area[pos + 1:pos + length]))
        pos += length
    return out


def parse_signature(body: bytes) -> SignatureInfo:
    """A signature packet's facts. Only the hashed area, which the signature covers, is believed
    for times, hashes and reasons; the issuer comes from the unhashed area only where the hashed
    one names none, as anyone can rewrite the unhashed area of another's signature."""
    if not body:
        raise PacketError("an empty signature packet")
    version = body[0]
    if version == 3:
        if len(body) < 19 or body[1] != 5:
            raise PacketError("a version 3 signature packet is cut short")
        return SignatureInfo(3, body[2], body[16], _utc(int.from_bytes(body[3:7], "big")), None,
                             body[7:15].hex().upper(), None, None, "", False)
    if version not in (4, 6):
        raise PacketError(f"a version {version} signature, which nothing here reads")
    size = 2 if version == 4 else 4
    if len(body) < 4 + size:
        raise PacketError("a signature packet is cut short")
    sig_type, hash_alg = body[1], body[3]
    pos = 4
    hashed_length = int.from_bytes(body[pos:pos + size], "big")
    pos += size
    hashed = body[pos:pos + hashed_length]
    pos += hashed_length
    unhashed_length = int.from_bytes(body[pos:pos + size], "big")
    pos += size
    unhashed = body[pos:pos + unhashed_length]
    pos += unhashed_length
    if len(hashed) != hashed_length or len(unhashed) != unhashed_length or pos + 2 > len(body):
        raise PacketError("a signature packet is cut short")
    created = expires = reason = None
    reason_text = ""
    primary = False
    issuers: dict[bool, dict[int, str]] = {True: {}, False: {}}
    for area, believed in ((hashed, True), (unhashed, False)):
        for kind, value in _subpackets(area):
            if kind == 16 and len(value) == 8:
                issuers[believed].setdefault(16, value.hex().upper())
            elif kind == 33 and len(value) in (21, 33):
                issuers[believed].setdefault(33, value[1:].hex().upper())
            elif not believed:
                continue
            elif kind == 2 and len(value) == 4:
                if created is not None:
                    # Tools differ on which of two counts: a signature must have one time.
                    raise PacketError("a signature that gives two creation times")
                created = _utc(int.from_bytes(value, "big"))
            elif kind == 9 and len(value) == 4:
                expires = int.from_bytes(value, "big")
            elif kind == 29 and len(value) >= 1:
                reason, reason_text = value[0], value[1:].decode("utf-8", "replace")
            elif kind == 25 and len(value) == 1:
                primary = value != b"\0"
    named = issuers[True] or issuers[False]
    issuer_fpr, issuer_id = named.get(33), named.get(16)
    if issuer_fpr is None and issuer_id is not None:
        # A fingerprint the hashed area lacks is taken from the other only if it is that key's.
        other = issuers[False].get(33)
        issuer_fpr = other if other and key_id(other) == issuer_id else None
    if issuer_fpr:
        # The fingerprint names the key whole: a key ID beside it that disagrees is ignored.
        issuer_id = key_id(issuer_fpr)
    return SignatureInfo(version, sig_type, hash_alg, created, issuer_fpr, issuer_id, expires,
                         reason, reason_text, primary)


def _fingerprint(body: bytes) -> tuple[str, datetime.datetime] | None:
    """A public key packet's fingerprint and creation, for the versions that have one here."""
    if len(body) < 6:
        raise PacketError("a key packet is cut short")
    created = _utc(int.from_bytes(body[1:5], "big"))
    if body[0] == 4:
        digest = hashlib.sha1(b"\x99" + len(body).to_bytes(2, "big") + body).hexdigest()
    elif body[0] == 6:
        digest = hashlib.sha256(b"\x9b" + len(body).to_bytes(4, "big") + body).hexdigest()
    else:
        # Version 3 keys (MD5 fingerprints) are too weak to sign anything that counts.
        return None
    return digest.upper(), created


def read_keys(data: bytes) -> list[Key]:
    """The keys of one keyring's bytes, armoured or binary, each revocation filed under the key
    it names; PacketError for a packet that no key of them can take."""
    keys, loose = _read_keys(data)
    for packet, inside in loose:
        place(keys, packet, inside)
    return keys


def _read_keys(data: bytes) -> tuple[list[Key], list[tuple[Packet, bool]]]:
    """The keys of one keyring's bytes, and the signature packets that their place ties to no key
    of theirs, each with whether it stands in another key's certificate."""
    keys: list[Key] = []
    loose: list[tuple[Packet, bool]] = []
    key: Key | None = None
    seen_key = False
    # What the signatures that follow are about: the key itself, a user ID or a subkey.
    about: tuple[str, str | None] = ("key", None)
    latest_self: dict[str, datetime.datetime] = {}
    if not _binary(data) and b"-----BEGIN PGP " not in data:
        return [], []  # text alone, as the keys file is before a key is added: no key
    for packet in packets(dearmor(data)):
        if packet.tag in (TAG_SECRET_KEY, TAG_SECRET_SUBKEY):
            # Skipping it would hide from its owner that the secret is out, in a public file.
            raise PacketError("it holds a secret key (export the public key alone; a secret "
                              "key that was ever published must be revoked)")
        if packet.tag == TAG_PUBLIC_KEY:
            key = None
            seen_key = True
            found = _fingerprint(packet.body)
            if found is None:
                continue
            key = Key(found[0], found[1], {}, [], None, None, None, [], None, {}, [packet.raw])
            keys.append(key)
            about = ("key", None)
            latest_self = {}
            continue
        if not seen_key:
            # A revocation alone in its file, as gpg --gen-revoke writes it, is placed by the key
            # it names; nothing else before a key (but a marker, which says nothing) belongs
            # anywhere.
            if packet.tag == TAG_SIGNATURE:
                loose.append((packet, False))
            elif packet.tag != TAG_MARKER:
                raise PacketError(f"a packet of type {packet.tag} comes before any key, which "
                                  "leaves it no key to belong to")
            continue
        if key is None:
            # The packets of a key of a version not read here, among which a key revocation may
            # be that of a key given elsewhere, as one appended after any other key.
            if packet.tag == TAG_SIGNATURE:
                try:
                    if parse_signature(packet.body).sig_type == SIG_KEY_REVOCATION:
                        loose.append((packet, True))
                except PacketError:
                    pass
            continue
        key.packets.append(packet.raw)
        if packet.tag == TAG_PUBLIC_SUBKEY:
            found = _fingerprint(packet.body)
            about = ("subkey", found[0] if found else None)
            if found:
                key.subkeys[found[0]] = found[1]
        elif packet.tag == TAG_USER_ID:
            # Listed only once a self-signature binds it: anyone can add a user ID packet.
            about = ("uid", packet.body.decode("utf-8", "replace"))
        elif packet.tag == TAG_USER_ATTRIBUTE:
            about = ("attribute", None)
        elif packet.tag == TAG_SIGNATURE:
            try:
                sig = parse_signature(packet.body)
            except PacketError:
                continue  # a signature of a kind not read here says nothing of the key
            # A signature that names no issuer is no evidence of being the key's own.
            by_itself = (sig.issuer_fingerprint == key.fingerprint if sig.issuer_fingerprint
                         else sig.issuer_key_id == key_id(key.fingerprint))
            if sig.sig_type == SIG_KEY_REVOCATION and not by_itself:
                # Appended after another key, it may be that of a key given elsewhere.
                loose.append((packet, True))
                continue
            if not by_itself or sig.created is None:
                continue
            if sig.sig_type == SIG_KEY_REVOCATION:
                # Wherever it is in the key's own certificate, as sqv finds it there too.
                key.revocations.append(Revocation(sig.reason, sig.created))
            elif sig.sig_type == SIG_SUBKEY_REVOCATION and about[0] == "subkey" and about[1]:
                key.subkey_revocations.setdefault(about[1], []).append(
                    Revocation(sig.reason, sig.created))
            elif (sig.sig_type in SIG_CERTIFICATIONS and about[0] == "uid") or \
                    (sig.sig_type == SIG_DIRECT_KEY and about[0] == "key"):
                if about[0] == "uid" and about[1] not in key.user_ids:
                    key.user_ids.append(about[1])
                if key.bound is None or sig.created < key.bound:
                    key.bound = sig.created
                # The newest self-signature says when the key expires (RFC 9580, 5.2.3.13).
                if key.expiry_set is None or sig.created >= key.expiry_set:
                    key.expiry_set = sig.created
                    key.expires = (key.created + datetime.timedelta(seconds=sig.key_expires_after)
                                   if sig.key_expires_after else None)
                if about[0] == "uid" and sig.primary_user_id and \
                        sig.created >= latest_self.get("primary", sig.created):
                    latest_self["primary"] = sig.created
                    key.primary_user_id = about[1]
    for key in keys:
        if key.primary_user_id is None and key.user_ids:
            key.primary_user_id = key.user_ids[0]
    return keys, loose


def made_over(signature: bytes, key: bytes) -> bool | None:
    """Whether the version 4 signature of a key SIGNATURE (a packet's body) is of the version 4
    primary key KEY (a packet's body), by the first two octets of its hash that it carries (RFC
    9580, 5.2.3 and 5.2.4): a designated revoker's revocation is of another key than its issuer.
    None where that cannot be told."""
    if signature[:1] != b"\x04" or key[:1] != b"\x04" or len(signature) < 6:
        return None
    hashed_end = 6 + int.from_bytes(signature[4:6], "big")
    unhashed_end = hashed_end + 2 + int.from_bytes(signature[hashed_end:hashed_end + 2], "big")
    if unhashed_end + 2 > len(signature):
        return None
    try:
        # HASHES' names are OpenSSL's too, which hashlib takes.
        digest = hashlib.new(HASHES[signature[3]])
    except (KeyError, ValueError):
        return None
    digest.update(b"\x99" + len(key).to_bytes(2, "big") + key + signature[:hashed_end]
                  + b"\x04\xff" + hashed_end.to_bytes(4, "big"))
    return digest.digest()[:2] == signature[unhashed_end:unhashed_end + 2]


def place(keys: list[Key], packet: Packet, inside: bool) -> bool:
    """Files a signature packet that its place ties to no key under each key of KEYS that it
    names, where sqv will see it with that key's certificate: whether one took it. One that
    names none is a third party's where it stands in a certificate (sqv drops it), and else a
    PacketError, as it would be dropped unseen."""
    try:
        info = parse_signature(packet.body)
    except PacketError as error:
        if inside:
            return False
        raise PacketError(f"a signature packet before any key cannot be read: {error}") from None
    if info.sig_type not in SIG_OF_KEYS:
        # A signature of a file, as SHA256SUMS.asc given as a keys file by mistake.
        raise PacketError(f"it holds a signature of type {info.sig_type:#04x}, which is about no "
                          "key: name a keys file")
    if info.issuer_fingerprint:
        named = [k for k in keys if info.issuer_fingerprint in k.fingerprints()]
    elif info.issuer_key_id:
        named = [k for k in keys if info.issuer_key_id in k.key_ids()]
    else:
        named = []
    if not named:
        if inside:
            return False
        what = ("a revocation" if info.sig_type in (SIG_KEY_REVOCATION, SIG_SUBKEY_REVOCATION)
                else f"a signature of type {info.sig_type:#04x}")
        who = (f"fingerprint {info.issuer_fingerprint}" if info.issuer_fingerprint else
               f"key ID {info.issuer_key_id}" if info.issuer_key_id else "no key it names")
        raise PacketError(f"it holds {what} by {who}, a key that none of the keys files given "
                          "holds: give that key's file too")
    for key in named:
        # Right after the primary key, where a certificate has its revocations.
        key.packets.insert(1, packet.raw)
        own = info.issuer_fingerprint in (None, key.fingerprint) and \
            info.issuer_key_id == key_id(key.fingerprint) and \
            made_over(packet.body, packets(key.packets[0])[0].body) is not False
        if info.sig_type == SIG_KEY_REVOCATION and own and info.created is not None:
            key.revocations.append(Revocation(info.reason, info.created))
    return True


def _read_limited(path: pathlib.Path, what: str) -> bytes:
    with open(path, "rb") as file:
        data = file.read(MAX_SIZE + 1)
    if len(data) > MAX_SIZE:
        raise PacketError(f"{what} {path} is larger than {MAX_SIZE} bytes")
    return data


def load_keyrings(keyrings: list[pathlib.Path]) -> list[Key]:
    """Every key of the given keyrings, one entry per primary key however often it is given (the
    copies' packets together, so that a revocation in any copy counts), each revocation filed
    under the key it names, in whichever file it is; PacketError names the file of a packet that
    no given key can take."""
    return _load_keyrings(keyrings)[0]


def keyless(keyrings: list[pathlib.Path]) -> list[pathlib.Path]:
    """The keyrings that hold no key and nothing that a given key took, as a file named by
    mistake would; PacketError as load_keyrings."""
    return _load_keyrings(keyrings)[1]


def _load_keyrings(keyrings: list[pathlib.Path]) -> tuple[list[Key], list[pathlib.Path]]:
    merged: dict[str, Key] = {}
    loose: list[tuple[pathlib.Path, Packet, bool]] = []
    holding: set[pathlib.Path] = set()
    for path in keyrings:
        try:
            found, stray = _read_keys(_read_limited(pathlib.Path(path), "the keyring"))
        except PacketError as error:
            raise PacketError(f"{path}: {error}") from None
        loose += [(path, packet, inside) for packet, inside in stray]
        if found:
            holding.add(path)
        for key in found:
            if key.fingerprint not in merged:
                merged[key.fingerprint] = key
                continue
            old = merged[key.fingerprint]
            old.subkeys.update(key.subkeys)
            old.user_ids += [u for u in key.user_ids if u not in old.user_ids]
            old.primary_user_id = old.primary_user_id or key.primary_user_id
            # The newest self-signature of every copy says when the key expires.
            if key.expiry_set is not None and (old.expiry_set is None
                                               or key.expiry_set > old.expiry_set):
                old.expires, old.expiry_set = key.expires, key.expiry_set
            old.revocations += key.revocations
            if old.bound is None or (key.bound is not None and key.bound < old.bound):
                old.bound = key.bound
            for sub, revs in key.subkey_revocations.items():
                old.subkey_revocations.setdefault(sub, []).extend(revs)
            old.packets += key.packets
    keys = list(merged.values())
    for path, packet, inside in loose:
        try:
            if place(keys, packet, inside):
                holding.add(path)
        except PacketError as error:
            raise PacketError(f"{path}: {error}") from None
    return keys, [path for path in keyrings if path not in holding]


def signature_packets(data: bytes, limit: int = MAX_SIGNATURES) -> list[Packet]:
    """Each signature packet of a detached signature, armoured or binary; TooMany once more than
    LIMIT signatures, or more than MAX_PACKETS packets, are read."""
    found = []
    for packet in _counted(framed(dearmor(data)), MAX_PACKETS):
        if packet.tag != TAG_SIGNATURE:
            continue
        if len(found) == limit:
            raise TooMany(f"it holds more than the {limit} signatures a release may have")
        found.append(packet)
    if not found:
        raise PacketError("it holds no signature packet")
    return found


# Judging.

def _sqv() -> str:
    sqv = shutil.which("sqv")
    if sqv is None:
        raise ToolMissing("sqv is missing (Debian: sqv)")
    return sqv


def _refused(info: SignatureInfo | None, key: Key | None, words: str,
             fingerprint: str | None = None) -> Signature:
    return Signature(key.fingerprint if key else fingerprint, key.primary_user_id if key else None,
                     info.created if info else None, False, "refused: " + words)


def _run_sqv(data: pathlib.Path, packet: Packet, keys: list[Key], now: datetime.datetime,
             work: pathlib.Path) -> tuple[bool, str, set[str]]:
    """sqv's verdict on one signature packet, against a keyring of every given key and no other:
    whether it holds, sqv's words, and the primary fingerprints sqv names as its signers."""
    signature = work / "signature.pgp"
    keyring = work / "keyring.pgp"
    signature.write_bytes(packet.raw)
    keyring.write_bytes(b"".join(b"".join(key.packets) for key in keys))
    not_after = (now + SKEW).astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    try:
        result = subprocess.run(
            [_sqv(), "--not-after", not_after, "--keyring", str(keyring), "--", str(signature),
             str(data)],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=SQV_TIMEOUT, check=False,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"})
    except subprocess.TimeoutExpired:
        return False, f"sqv gave no answer in {SQV_TIMEOUT} s", set()
    said = " ".join(result.stderr.decode("utf-8", "replace").split())
    # sqv prints whole signature values in some errors; the first words say what failed.
    if len(said) > 200:
        said = said[:200] + "..."
    # On success sqv prints the primary fingerprint of each good signature's key, a line each.
    signers = set(result.stdout.decode("ascii", "replace").upper().split())
    return result.returncode == 0, said, signers


def _judge(data: pathlib.Path, packet: Packet, keys: list[Key], now: datetime.datetime,
           work: pathlib.Path) -> Signature:
    try:
        info = parse_signature(packet.body)
    except PacketError as error:
        return _refused(None, None, f"not a signature that can be read: {error}")
    if info.sig_type not in (SIG_BINARY, SIG_TEXT):
        return _refused(info, None,
                        f"not a signature of a file (its type is {info.sig_type:#04x})")
    if info.issuer_fingerprint:
        mine = [k for k in keys if info.issuer_fingerprint in k.fingerprints()]
    elif info.issuer_key_id:
        mine = [k for k in keys if info.issuer_key_id in k.key_ids()]
    else:
        # Every tool of this century names the issuer; one that names none names no signer.
        return _refused(info, None, "it does not name the key that made it")
    if not mine:
        who = (f"fingerprint {info.issuer_fingerprint}" if info.issuer_fingerprint
               else f"key ID {info.issuer_key_id}")
        return Signature(info.issuer_fingerprint, None, info.created, False,
                         f"not counted: by a key not in the given keyrings ({who})")
    key = mine[0] if len(mine) == 1 else None
    if info.version == 3:
        # sqv's policy refuses them too; its words would say only that it does not verify.
        return _refused(info, key, "a version 3 signature, a form too weak to trust",
                        info.issuer_fingerprint)
    if info.hash_alg in WEAK_HASHES:
        return _refused(info, key, f"made with {HASHES[info.hash_alg]}, a hash too weak to "
                        "trust", info.issuer_fingerprint)
    if info.created is None:
        return _refused(info, key, "it does not say when it was made")
    # sqv allows its own skew against the real clock; the rule here is minutes against `now`.
    if info.created > now + SKEW:
        return _refused(info, key, f"from the future: made on {shown_date(info.created)}, "
                        f"later than now ({shown_date(now)})", info.issuer_fingerprint)
    # Every given key, as any of them may be what sqv refuses the keyring for.
    good, said, signers = _run_sqv(data, packet, keys, now, work)
    if good:
        if key is None:
            # Two given keys share the key ID or subkey named: which one signed is not known.
            return _refused(info, None, "made by a key that more than one given key claims")
        if signers != {key.fingerprint}:
            # The signer is the one sqv found, whatever the signature's issuer says.
            found = " ".join(sorted(signers)) or "a key it does not name"
            return _refused(info, key, f"sqv found it made by {found}, not by the key it names")
        return Signature(key.fingerprint, key.primary_user_id, info.created, True,
                         _good_words(key, info, now))
    if key is not None:
        hard = key.hard_revocation()
        # Asked only once sqv refused, as sqv checks a revocation's signature, which is not
        # done here, and refuses every signature of a key so revoked: the words need the reason
        # and the date, which it does not give.
        if hard is not None:
            how = REASONS.get(hard.reason, f"for reason {hard.reason}")
            return _refused(info, key, f"its key was revoked {how} on "
                            f"{shown_date(hard.created)}, which refuses every signature by it")
        subkey = next((f for f in key.subkeys if f == info.issuer_fingerprint
                       or key_id(f) == info.issuer_key_id), None)
        revoked = key.subkey_revocations.get(subkey or "")
        if revoked:
            first = min(revoked, key=lambda r: r.created)
            return _refused(info, key, f"made by its key's subkey {subkey}, which was revoked "
                            f"{REASONS.get(first.reason, f'for reason {first.reason}')} on "
                            f"{shown_date(first.created)} (sqv: {said})")
        soft = key.soft_revocation()
        if soft is not None and soft.created <= info.created:
            # Both times are in whole seconds: a revocation of the same second came first.
            when = "before" if soft.created < info.created else "in the same second as"
            return _refused(info, key, f"its key was revoked {REASONS[soft.reason]} on "
                            f"{shown_date(soft.created)}, {when} it signed on "
                            f"{shown_date(info.created)}")
        if key.expires is not None and key.expires <= info.created:
            return _refused(info, key, f"its key expired on {shown_date(key.expires)}, before it "
                            f"signed on {shown_date(info.created)}")
        if info.created < key.created:
            return _refused(info, key, f"dated {shown_date(info.created)}, before its key "
                            f"existed ({shown_date(key.created)})")
        if key.bound is not None and info.created < key.bound:
            # sqv needs a self-signature of the key from before the signature, and gpg replaces
            # the old one whenever a key's expiry changes: the key's earlier export has it.
            return _refused(info, key, f"made on {shown_date(info.created)}, but the keyrings "
                            "hold no self-signature of its key from before then (the key's "
                            f"oldest is of {shown_date(key.bound)}): give its earlier export too")
    return _refused(info, key, "it does not verify: not a signature of this data by this key, "
                    f"or damaged (sqv: {said or 'no reason given'})")


def _good_words(key: Key, info: SignatureInfo, now: datetime.datetime) -> str:
    notes = []
    soft = key.soft_revocation()
    if soft is not None:
        notes.append(f"its key was revoked {REASONS[soft.reason]} on {shown_date(soft.created)}, "
                     "after it signed")
    if key.expires is not None and key.expires <= now:
        notes.append(f"its key expired on {shown_date(key.expires)}, after it signed")
    return "; ".join(["good", *notes])


def judge_detached(data: pathlib.Path, signature: pathlib.Path, keyrings: list[pathlib.Path],
                   now: datetime.datetime) -> list[Signature]:
    """One verdict per signature packet of a detached signature (armoured or binary) of DATA,
    each judged alone by the keys of KEYRINGS and no others."""
    try:
        found = signature_packets(_read_limited(pathlib.Path(signature), "the signature"))
    except TooMany as error:
        return [Signature(None, None, None, False, f"refused: {error}")]
    except PacketError as error:
        return [Signature(None, None, None, False, f"refused: not an OpenPGP signature: {error}")]
    keys = load_keyrings(keyrings)
    with tempfile.TemporaryDirectory(prefix="circle-openpgp.") as work:
        return [_judge(pathlib.Path(data), packet, keys, now, pathlib.Path(work))
                for packet in found]


def judge_packet(data: bytes, packet: bytes, keyrings: list[pathlib.Path],
                 now: datetime.datetime) -> Signature:
    """The verdict on one signature packet (binary, as an .rpm header holds it) of DATA."""
    try:
        found = packets(packet)
    except PacketError as error:
        return Signature(None, None, None, False, f"refused: not an OpenPGP signature: {error}")
    if len(found) != 1 or found[0].tag != TAG_SIGNATURE:
        return Signature(None, None, None, False,
                         "refused: not one OpenPGP signature packet")
    keys = load_keyrings(keyrings)
    with tempfile.TemporaryDirectory(prefix="circle-openpgp.") as work:
        path = pathlib.Path(work) / "data"
        path.write_bytes(data)
        return _judge(path, found[0], keys, now, pathlib.Path(work))


def count_signers(signatures: list[Signature]) -> list[str]:
    """The distinct primary fingerprints of the good signatures, in the order they come."""
    out: list[str] = []
    for signature in signatures:
        if signature.good and signature.fingerprint and signature.fingerprint not in out:
            out.append(signature.fingerprint)
    return out

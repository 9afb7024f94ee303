"""DSSE envelopes (the signing envelope of in-toto attestations) signed with OpenPGP.

An envelope is JSON: `payloadType`, `payload` (base64 of the body) and `signatures`, each a
`keyid` (a hint, never trusted) and a `sig`, the base64 of a binary detached OpenPGP signature
over the pre-authentication encoding of the type and the body (`pae`). Its signatures are judged
by openpgp.py, so by sqv, as every other signature of a release is.
"""

from __future__ import annotations

import base64
import binascii
import dataclasses
import datetime
import json
import pathlib
import re

from . import openpgp

IN_TOTO = "application/vnd.in-toto+json"
# An envelope of a statement of every file of a release is a few KiB; near this it is no envelope.
MAX_SIZE = 1024 * 1024
_BASE64 = re.compile(r"^[A-Za-z0-9+/_-]*={0,2}$", re.ASCII)


class EnvelopeError(ValueError):
    """Bytes that are not a DSSE envelope; its text says why."""


class _Twice(EnvelopeError):
    pass


@dataclasses.dataclass(frozen=True)
class Envelope:
    payload_type: str
    payload: bytes
    signatures: list[tuple[str, bytes]]  # (keyid, binary OpenPGP signature)


def pae(payload_type: str, body: bytes) -> bytes:
    """The bytes a signature signs: both lengths in bytes, in ASCII decimal, so that no type and
    body can be read as another."""
    kind = payload_type.encode("utf-8")
    return b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(body), body)


def encode(payload_type: str, body: bytes, signatures: list[tuple[str, bytes]]) -> bytes:
    """The envelope's JSON, one line and a newline."""
    document = {"payloadType": payload_type,
                "payload": base64.b64encode(body).decode("ascii"),
                "signatures": [{"keyid": keyid, "sig": base64.b64encode(sig).decode("ascii")}
                               for keyid, sig in signatures]}
    return (json.dumps(document, sort_keys=True) + "\n").encode()


def _one_meaning(pairs: list[tuple[str, object]]) -> dict[str, object]:
    # Parsers differ on which of two equal keys wins: signed bytes must say one thing to all.
    out: dict[str, object] = {}
    for key, value in pairs:
        if key in out:
            raise _Twice(f"not JSON of one meaning: {json.dumps(key)} is given twice")
        out[key] = value
    return out


def load_json(data: bytes) -> object:
    """DATA as JSON of one meaning, or EnvelopeError with the reason."""
    try:
        return json.loads(data.decode("utf-8"), object_pairs_hook=_one_meaning)
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise EnvelopeError(f"not JSON: {error}") from None
    except _Twice:
        raise
    except ValueError as error:
        # Python refuses integers of thousands of digits, which no envelope needs.
        raise EnvelopeError(f"not JSON that can be read: {error}") from None
    except RecursionError:
        # JSON nested deeper than Python's stack is none of ours, and must not end verify.
        raise EnvelopeError("not JSON that can be read: nested too deep") from None


def _base64(text: object, what: str) -> bytes:
    # Standard and URL-safe base64 are both DSSE's; anything else in the string is refused, not
    # skipped.
    if not isinstance(text, str) or not _BASE64.match(text):
        raise EnvelopeError(f"its {what} is not base64")
    try:
        return base64.b64decode(text.replace("-", "+").replace("_", "/"), validate=True)
    except binascii.Error as error:
        raise EnvelopeError(f"its {what} is not base64: {error}") from None


def read(data: bytes, limit: int = MAX_SIZE) -> Envelope:
    """DATA as an envelope, or EnvelopeError: more than LIMIT bytes, or more signatures than
    openpgp judges in one file, are refused before they are decoded."""
    if len(data) > limit:
        raise EnvelopeError(f"it is {len(data)} bytes, more than an envelope's {limit}")
    document = load_json(data)
    if not isinstance(document, dict):
        raise EnvelopeError("not a DSSE envelope (not a JSON object)")
    payload_type = document.get("payloadType")
    if not isinstance(payload_type, str):
        raise EnvelopeError("not a DSSE envelope (no payloadType)")
    payload = _base64(document.get("payload"), "payload")
    signatures = document.get("signatures")
    if not isinstance(signatures, list) or not signatures:
        raise EnvelopeError("it holds no signature")
    if len(signatures) > openpgp.MAX_SIGNATURES:
        raise EnvelopeError(f"it holds more than the {openpgp.MAX_SIGNATURES} signatures an "
                            "envelope may have")
    found = []
    for signature in signatures:
        if not isinstance(signature, dict):
            raise EnvelopeError("a signature is not an object")
        keyid = signature.get("keyid", "")
        if not isinstance(keyid, str):
            raise EnvelopeError("a signature's keyid is not a string")
        found.append((keyid, _base64(signature.get("sig"), "signature")))
    return Envelope(payload_type, payload, found)


def judge(envelope: Envelope, keyrings: list[pathlib.Path],
          now: datetime.datetime) -> list[openpgp.Signature]:
    """One verdict per signature of ENVELOPE, each a binary OpenPGP signature of its PAE judged
    alone by the keys of KEYRINGS and no others."""
    signed = pae(envelope.payload_type, envelope.payload)
    return [openpgp.judge_packet(signed, sig, keyrings, now) for _, sig in envelope.signatures]

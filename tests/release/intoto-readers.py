"""A release's in-toto envelope as code this project did not write reads it: securesystemslib's DSSE
Envelope (securesystemslib.dsse of python3-securesystemslib 1.x: Debian 13 has 1.2, Debian 12's
0.26 has none) takes it from its JSON and computes the PAE that its signatures sign, which sqv
checks with the signer's key; its payload is then an in-toto Statement v1 by that format's field
rules (no Debian release packages a reader of Statements: Debian 12's in-toto 1.3 reads only links
and layouts, and Debian 13 has none), whose subjects must be files of SHA256SUMS with their sums.

usage: intoto-readers.py KIND SHA256SUMS ENVELOPE KEYRING FINGERPRINT
  KIND         provenance: SLSA v1 provenance of every other file SHA256SUMS lists (sign.sh's)
               summary: SLSA's verification summary, PASSED, of some of them (verify --attest's)
  KEYRING      the signer's OpenPGP certificate, which sqv must find FINGERPRINT's good signature by
Exit status 0 when it holds, 1 with the reason when not, 77 where securesystemslib has no DSSE
Envelope, saying why.
"""

import binascii
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import urllib.parse

SKIP = 77
IN_TOTO = "application/vnd.in-toto+json"
STATEMENT = "https://in-toto.io/Statement/v1"
PREDICATES = {"provenance": "https://slsa.dev/provenance/v1",
              "summary": "https://slsa.dev/verification_summary/v1"}
# DigestSet's named algorithms are lowercase hex, of their digests' lengths.
HEX_DIGITS = {"sha256": 64, "sha384": 96, "sha512": 128, "sha1": 40}


class Refused(Exception):
    pass


def envelope_model():
    try:
        from securesystemslib.dsse import Envelope  # pylint: disable=import-outside-toplevel
    except ImportError:
        try:
            import securesystemslib  # pylint: disable=import-outside-toplevel
            have = f"securesystemslib {securesystemslib.__version__} has no DSSE Envelope"
        except ImportError:
            have = "securesystemslib is not installed"
        print(f"skipped: {have} (securesystemslib.dsse, which Debian 13's "
              "python3-securesystemslib 1.2 has)")
        sys.exit(SKIP)
    return Envelope


def sums_of(path):
    pairs = {}
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        sha256, name = line.split("  ", 1)
        pairs[name] = sha256
    return pairs


def signers(envelope, keyring, scratch):
    """The fingerprints sqv finds a good signature by, of each signature of ENVELOPE over the PAE
    securesystemslib computes."""
    pae = scratch / "pae"
    pae.write_bytes(envelope.pae())
    found = set()
    for i, signature in enumerate(envelope.signatures.values()):
        sig = scratch / f"sig-{i}"
        sig.write_bytes(bytes.fromhex(signature.signature))
        done = subprocess.run(["sqv", "--keyring", str(keyring), str(sig), str(pae)],
                              capture_output=True, text=True, check=False)
        if done.returncode == 0:
            found.update(done.stdout.split())
    return found


def statement_subjects(payload, predicate_type):
    """The subjects of the Statement v1 PAYLOAD, {name: sha256}, by the format's field rules: an
    object whose _type is Statement v1, whose predicateType is a URI (PREDICATE_TYPE here), whose
    predicate, if set, is an object, and whose subject is a non-empty list of resource descriptors,
    each with a DigestSet of lowercase hex digests; fields it does not name are ignored. Each
    subject of a release's also has a name of its own and a sha256."""
    try:
        document = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise Refused(f"its payload is not JSON: {error}") from None
    if not isinstance(document, dict) or document.get("_type") != STATEMENT:
        raise Refused(f"its payload is no in-toto Statement: its _type is not {STATEMENT}")
    kind = document.get("predicateType")
    if not isinstance(kind, str) or not urllib.parse.urlsplit(kind).scheme:
        raise Refused(f"its predicateType is no URI: {kind!r}")
    if kind != predicate_type:
        raise Refused(f"its predicateType is {kind}, not {predicate_type}")
    if not isinstance(document.get("predicate", {}), dict):
        raise Refused("its predicate is no object")
    subjects = document.get("subject")
    if not isinstance(subjects, list) or not subjects:
        raise Refused("its subject is no non-empty list")
    found = {}
    for subject in subjects:
        digest = subject.get("digest") if isinstance(subject, dict) else None
        if not isinstance(digest, dict) or not digest:
            raise Refused(f"a subject has no digest: {subject!r}")
        for algorithm, value in digest.items():
            if not isinstance(value, str):
                raise Refused(f"a subject's {algorithm} is no string: {value!r}")
            digits = HEX_DIGITS.get(algorithm)
            if digits and not re.fullmatch(f"[0-9a-f]{{{digits}}}", value):
                raise Refused(f"a subject's {algorithm} is not {digits} lowercase hex digits")
        name = subject.get("name")
        if not isinstance(name, str) or name in found or "sha256" not in digest:
            raise Refused(f"a subject has no name of its own and sha256: {subject!r}")
        found[name] = digest["sha256"]
    return document, found


def check(kind, sums_path, envelope_path, keyring, fingerprint):
    envelope_class = envelope_model()
    name = pathlib.Path(envelope_path).name
    try:
        with open(envelope_path, encoding="utf-8") as opened:
            envelope = envelope_class.from_dict(json.load(opened))
    except (ValueError, KeyError, TypeError, AttributeError, binascii.Error) as error:
        # Its model's own refusals: a field missing, bad base64, a keyid twice.
        raise Refused(f"{name}: securesystemslib reads no DSSE envelope: {error!r}") from None
    if envelope.payload_type != IN_TOTO:
        raise Refused(f"{name}: its payloadType is {envelope.payload_type}, not {IN_TOTO}")
    with tempfile.TemporaryDirectory() as scratch:
        found = signers(envelope, keyring, pathlib.Path(scratch))
    if fingerprint not in found:
        raise Refused(f"{name}: sqv finds no good signature by {fingerprint} of the PAE "
                      f"securesystemslib computes (good ones: {', '.join(sorted(found)) or 'none'})")
    try:
        document, subjects = statement_subjects(envelope.payload, PREDICATES[kind])
    except Refused as refusal:
        raise Refused(f"{name}: {refusal}") from None
    sums = sums_of(sums_path)
    for subject, sha256 in subjects.items():
        if sums.get(subject) != sha256:
            raise Refused(f"{name}: its subject {subject} is not a file of SHA256SUMS with its sum")
    if kind == "provenance":
        others = set(sums) - {name}
        if set(subjects) != others:
            raise Refused(f"{name}: its subjects are not the other files of SHA256SUMS: "
                          f"{sorted(set(subjects) ^ others)}")
    else:
        predicate = document.get("predicate", {})
        verifier = predicate.get("verifier")
        if (predicate.get("verificationResult") != "PASSED" or not isinstance(verifier, dict)
                or verifier.get("id") != f"urn:circle:rebuilder:{fingerprint}"):
            raise Refused(f"{name}: no PASSED verification by urn:circle:rebuilder:{fingerprint}")
    print(f"{name}: read by securesystemslib's DSSE Envelope, its PAE signed by {fingerprint} "
          f"(sqv), an in-toto Statement v1 of {document['predicateType']}, of {len(subjects)} of "
          f"the {len(sums)} files of SHA256SUMS, each with its sum")


def main(argv):
    if len(argv) != 6 or argv[1] not in PREDICATES:
        print(__doc__.split("\n\n", 2)[1], file=sys.stderr)
        return 2
    try:
        check(*argv[1:])
    except Refused as refusal:
        print(f"FAILED: {refusal}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Rebuilders' statements: "I rebuilt these files and got these bytes", signed.

A statement is an in-toto Statement v1 (one subject per file with its sha256) whose predicate is
SLSA's verification summary, in a DSSE envelope signed with OpenPGP (dsse.py), in
REPRODUCED-BY-<FINGERPRINT>.intoto.json. Each is judged on its own, so that a bad one hides no
other, and only by keys given as rebuilders' keys: a release key's statement is no rebuilder's,
as the maintainer vouching for their own release adds nothing.
"""

from __future__ import annotations

import dataclasses
import datetime
import errno
import json
import os
import pathlib
import re
import stat
import subprocess

from . import dsse, openpgp, provenance

STATEMENT_TYPE = "https://in-toto.io/Statement/v1"
PREDICATE_TYPE = "https://slsa.dev/verification_summary/v1"
# What was checked: every file rebuilt, bit for bit, from its signed source as its buildinfo says.
POLICY = "urn:circle:reproduced:v1"
# The verifier is the rebuilder whose key signs: its id names that key.
VERIFIER = "urn:circle:rebuilder:"
# A level of this project's own, as SLSA's build levels say nothing of a rebuild.
LEVEL = "CIRCLE_REPRODUCED"
PREFIX = "REPRODUCED-BY-"
SUFFIX = ".intoto.json"
NAME = re.compile(r"^REPRODUCED-BY-([0-9A-F]{40}|[0-9A-F]{64})\.intoto\.json$")
# A statement of every file of a release is a few KiB; anything near this is no statement.
MAX_SIZE = 1024 * 1024
SHA256 = re.compile(r"^[0-9a-f]{64}$")
GPG_TIMEOUT = 300


class StatementError(RuntimeError):
    """A statement could not be written; its text says why."""


@dataclasses.dataclass(frozen=True)
class Verdict:
    good: bool  # a well-formed statement, signed by a rebuilder's key, every sum SHA256SUMS's
    signer: str | None  # the signing key's primary fingerprint, if known
    user_id: str | None
    covered: int  # distinct names of SHA256SUMS that it lists with their sums
    total: int  # the names SHA256SUMS lists
    words: str


def file_name(fingerprint: str) -> str:
    return f"{PREFIX}{fingerprint}{SUFFIX}"


def resource_uri(names) -> str:
    """The release's package URL, its version the buildinfo's (every release has one)."""
    versions = sorted({m.group(1) for m in map(provenance.BUILDINFO.match, names) if m})
    return f"pkg:generic/circle@{versions[0]}" if len(versions) == 1 else "pkg:generic/circle"


def statement(release_files: dict[str, str], fingerprint: str, verified: datetime.datetime,
              inputs: dict[str, str] | None = None, resource: str | None = None) -> bytes:
    """The statement's bytes: its subjects sorted by name, so that one rebuild says one thing.
    INPUTS are the files (name -> sha256) the verdict rests on: SHA256SUMS and its signature;
    RESOURCE the release's URI (by default resource_uri of RELEASE_FILES)."""
    document = {
        "_type": STATEMENT_TYPE,
        "subject": [{"name": name, "digest": {"sha256": release_files[name]}}
                    for name in sorted(release_files)],
        "predicateType": PREDICATE_TYPE,
        "predicate": {
            "verifier": {"id": VERIFIER + fingerprint},
            "timeVerified": verified.astimezone(datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ"),
            "resourceUri": resource or resource_uri(release_files),
            "policy": {"uri": POLICY},
            "inputAttestations": [{"name": name, "digest": {"sha256": sha256}}
                                  for name, sha256 in sorted((inputs or {}).items())],
            "verificationResult": "PASSED",
            "verifiedLevels": [LEVEL],
            "slsaVersion": "1.0",
        },
    }
    return (json.dumps(document, indent=2, sort_keys=True) + "\n").encode()


def _gpg(args: list[str], env: dict[str, str] | None, data: bytes | None = None) -> bytes:
    try:
        result = subprocess.run(["gpg", *args], input=data, capture_output=True, env=env,
                                timeout=GPG_TIMEOUT, check=False)
    except FileNotFoundError:
        raise StatementError("gpg is missing (Debian: gnupg)") from None
    except subprocess.TimeoutExpired:
        raise StatementError(f"gpg gave no answer in {GPG_TIMEOUT} s") from None
    if result.returncode != 0:
        said = " ".join(result.stderr.decode("utf-8", "replace").split())
        raise StatementError(f"gpg {args[-1]}: {said or f'exit status {result.returncode}'}")
    return result.stdout


def secret_fingerprint(gpg_key: str, env: dict[str, str] | None = None) -> str:
    """The primary fingerprint of the one secret key that GPG_KEY names in the user's keyring."""
    try:
        listing = _gpg(["--batch", "--with-colons", "--list-secret-keys", "--", gpg_key], env)
    except StatementError as error:
        raise StatementError(f"no secret key {gpg_key} to sign with ({error})") from None
    found, primary = [], False
    for line in listing.decode("utf-8", "replace").splitlines():
        fields = line.split(":")
        if fields[0] == "sec":
            primary = True
        elif fields[0] == "ssb":
            primary = False
        elif fields[0] == "fpr" and primary:
            found.append(fields[9])
            primary = False
    if len(found) != 1:
        raise StatementError(f"{gpg_key} names {len(found)} secret keys, not one")
    return found[0]


def _write_new(directory: pathlib.Path, final: str, data: bytes) -> None:
    """Writes DATA as DIRECTORY/FINAL: a new file of a random name that no link can redirect,
    then renamed, which replaces a link of that name rather than following it."""
    for _ in range(100):
        temporary = directory / f".{final}.{os.urandom(8).hex()}"
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
        except FileExistsError:
            continue
        break
    else:
        raise StatementError(f"no temporary name free in {directory}")
    try:
        with os.fdopen(fd, "wb") as file:
            # Readable by the release's users whatever the umask, set on the open file, as its
            # name could be another file by now.
            os.fchmod(file.fileno(), 0o644)
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.rename(temporary, directory / final)
    except BaseException:
        os.unlink(temporary)
        raise


def write(release_files: dict[str, str], out_dir: pathlib.Path, gpg_key: str,
          env: dict[str, str] | None = None, verified: datetime.datetime | None = None,
          inputs: dict[str, str] | None = None, resource: str | None = None) -> pathlib.Path:
    """Writes the statement that RELEASE_FILES (name -> sha256) of RESOURCE were reproduced (at
    VERIFIED, from INPUTS), signed by GPG_KEY from the user's keyring (ENV, if given, is gpg's
    environment); its path."""
    out_dir = pathlib.Path(out_dir)
    fingerprint = secret_fingerprint(gpg_key, env)
    data = statement(release_files, fingerprint,
                     verified or datetime.datetime.now(datetime.timezone.utc), inputs, resource)
    # gpg signs what it reads on its standard input and writes to its standard output, so that
    # it opens no file of the release directory by name; DSSE's signature is a binary one.
    signature = _gpg(["--batch", "--local-user", fingerprint + "!", "--output", "-",
                      "--detach-sign"], env, dsse.pae(dsse.IN_TOTO, data))
    name = file_name(fingerprint)
    _write_new(out_dir, name, dsse.encode(dsse.IN_TOTO, data, [(fingerprint, signature)]))
    return out_dir / name


def _read_regular(path: pathlib.Path) -> bytes:
    """PATH's bytes if it is a regular file (not a link, FIFO or device) within the limit;
    ValueError with the reason otherwise."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise ValueError(f"{path.name} is a symbolic link, not a file") from None
        raise ValueError(f"{path.name} cannot be read: {error.strerror}") from None
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode):
        os.close(fd)
        raise ValueError(f"{path.name} is not a regular file")
    with os.fdopen(fd, "rb") as file:
        if info.st_size > MAX_SIZE:
            raise ValueError(f"{path.name} is {info.st_size} bytes, more than a statement's "
                             f"{MAX_SIZE}")
        data = file.read(MAX_SIZE + 1)
    if len(data) > MAX_SIZE:
        raise ValueError(f"{path.name} is more than a statement's {MAX_SIZE} bytes")
    return data


def _subjects(data: bytes, fingerprint: str) -> list[tuple[str, str]]:
    document = dsse.load_json(data)
    if not isinstance(document, dict) or document.get("_type") != STATEMENT_TYPE:
        raise ValueError(f"not an in-toto Statement v1 (no _type {STATEMENT_TYPE})")
    if document.get("predicateType") != PREDICATE_TYPE:
        raise ValueError(f"its predicateType is not {PREDICATE_TYPE}")
    predicate = document.get("predicate")
    predicate = predicate if isinstance(predicate, dict) else {}
    if predicate.get("verificationResult") != "PASSED":
        raise ValueError("its verificationResult is not PASSED")
    verifier = predicate.get("verifier")
    if not isinstance(verifier, dict) or verifier.get("id") != VERIFIER + fingerprint:
        # A summary signed by one rebuilder in another's name says nothing of either.
        raise ValueError(f"its verifier.id is not {VERIFIER}{fingerprint}, the key that "
                         "signed it")
    subjects = document.get("subject")
    if not isinstance(subjects, list) or not subjects:
        raise ValueError("it lists no subject")
    out = []
    for subject in subjects:
        subject = subject if isinstance(subject, dict) else {}
        digest = subject.get("digest")
        sha256 = digest.get("sha256") if isinstance(digest, dict) else None
        if not isinstance(subject.get("name"), str) or not isinstance(sha256, str) or \
                not SHA256.match(sha256):
            raise ValueError("a subject is not a name with a sha256")
        out.append((subject["name"], sha256))
    return out


def _shown(name: str) -> str:
    # JSON's escaping leaves no control or non-ASCII character for the terminal to act on.
    return json.dumps(name)


def check(json_path: pathlib.Path, rebuilder_keyrings: list[pathlib.Path],
          release_keyrings: list[pathlib.Path], sums, now: datetime.datetime) -> Verdict:
    """The verdict on one statement's envelope. SUMS is SHA256SUMS's (name, sha256) pairs, or a
    dict of them."""
    listed = dict(sums)
    total = len(listed)
    json_path = pathlib.Path(json_path)

    def refused(words, signer=None, user_id=None):
        return Verdict(False, signer, user_id, 0, total, "refused: " + words)

    try:
        envelope = dsse.read(_read_regular(json_path))
    except ValueError as error:
        return refused(str(error))
    if envelope.payload_type != dsse.IN_TOTO:
        return refused(f"its payloadType is not {dsse.IN_TOTO}")
    release = openpgp.load_keyrings(release_keyrings)
    release_ids = {i for key in release for i in key.key_ids()}
    try:
        issuers = [openpgp.parse_signature(p.body) for _, sig in envelope.signatures
                   for p in openpgp.signature_packets(sig)]
    except openpgp.PacketError as error:
        return refused(f"its signature is not an OpenPGP signature: {error}")
    for issuer in issuers:
        named = issuer.issuer_key_id or (issuer.issuer_fingerprint and
                                         openpgp.key_id(issuer.issuer_fingerprint))
        if named and named in release_ids:
            key = next(k for k in release if named in k.key_ids())
            return refused(f"signed by the release key {key.fingerprint}, and a release key's "
                           "statement is no rebuilder's", key.fingerprint, key.primary_user_id)
    verdicts = dsse.judge(envelope, rebuilder_keyrings, now)
    good = [v for v in verdicts if v.good]
    if not good:
        first = verdicts[0]
        return refused(f"its signature is not a rebuilder's: {first.words}", first.fingerprint,
                       first.user_id)
    signer = good[0]
    match = NAME.match(json_path.name)
    if not match:
        # One name per signer, so that the same rebuilder's statement cannot count twice.
        return refused(f"named {_shown(json_path.name)}, not {file_name(signer.fingerprint)} for "
                       "the key that signed it", signer.fingerprint, signer.user_id)
    if match.group(1) != signer.fingerprint:
        return refused(f"named for {match.group(1)} but signed by {signer.fingerprint}",
                       signer.fingerprint, signer.user_id)
    try:
        subjects = _subjects(envelope.payload, signer.fingerprint)
    except ValueError as error:
        return refused(str(error), signer.fingerprint, signer.user_id)
    covered = {name for name, sha256 in subjects if listed.get(name) == sha256}
    wrong = sorted({name for name, sha256 in subjects if listed.get(name) != sha256})
    who = f"{signer.fingerprint} ({signer.user_id})" if signer.user_id else signer.fingerprint
    if wrong:
        shown = ", ".join(_shown(name) for name in wrong[:3]) + (", ..." if len(wrong) > 3
                                                                  else "")
        return Verdict(False, signer.fingerprint, signer.user_id, len(covered), total,
                       f"refused: by {who}, but {len(wrong)} of its subjects are not files of "
                       f"SHA256SUMS with their sums: {shown}")
    return Verdict(True, signer.fingerprint, signer.user_id, len(covered), total,
                   f"reproduced by {who}: {len(covered)} of the {total} files of SHA256SUMS")

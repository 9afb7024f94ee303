"""The release's SLSA v1 provenance: an in-toto Statement v1 of every file of SHA256SUMS, how
the buildinfo says they were built (this project's clean-root build, its presets, its maintainer)
and from what (the source release and every package of the clean roots), in a DSSE envelope that
a release key signs (dsse.py); and its check, against SHA256SUMS, by the release keys alone.
"""

from __future__ import annotations

import dataclasses
import datetime
import json
import pathlib
import re
import tarfile
import urllib.parse

from . import buildinfo, dsse
from . import sums as sums_file

STATEMENT_TYPE = "https://in-toto.io/Statement/v1"
PREDICATE_TYPE = "https://slsa.dev/provenance/v1"
# The build buildinfo.cmake records: every package preset, each in a clean Debian root of the
# packages it lists, from the source release.
BUILD_TYPE = "urn:circle:clean-root-build:v1"
# The one who runs the release's builds and signs them: the maintainer, with a release key.
BUILDER = "urn:circle:builder:maintainer"
# circle-VERSION.intoto.json, beside circle-VERSION.buildinfo.
NAME = re.compile(r"^circle-[0-9A-Za-z.+~-]+\.intoto\.json$", re.ASCII)
BUILDINFO = re.compile(r"^circle-([0-9A-Za-z.+~-]+)\.buildinfo$", re.ASCII)
_SHA256 = re.compile(r"^[0-9a-f]{64}$")
_COMMIT = re.compile(r"^[0-9a-f]{40}([0-9a-f]{24})?$")


@dataclasses.dataclass(frozen=True)
class Verdict:
    good: bool
    signer: str | None
    words: str


def file_name(version: str) -> str:
    return f"circle-{version}.intoto.json"


def purl(package: str, version: str, architecture: str | None) -> str:
    """A Debian package's package URL: its version percent-encoded (an epoch's colon, a +), and
    its architecture that of its name (NAME:ARCH) or else the build's."""
    name, _, own = package.partition(":")
    arch = own or architecture
    quoted = urllib.parse.quote(version, safe=".~-_")
    return f"pkg:deb/debian/{name}@{quoted}" + (f"?arch={arch}" if arch else "")


def _debs(build: buildinfo.Build) -> dict[tuple[str, str], list[tuple[str, str]]]:
    """The .debs of BUILD's root, as (name, version) -> [(architecture, sha256)]."""
    found: dict[tuple[str, str], list[tuple[str, str]]] = {}
    for file, (sha256, _) in build.debs.items():
        name, version, arch = buildinfo.deb_parts(file)
        found.setdefault((name, version), []).append((arch, sha256))
    return found


def statement(sums: dict[str, str], info: buildinfo.Buildinfo, tag: str | None = None,
              commit: str | None = None) -> bytes:
    """The provenance's bytes for the files SUMS lists (name -> sha256), built as INFO says, of
    the signed TAG at COMMIT where known; the same inputs make the same bytes."""
    external: dict[str, object] = {"source": info.source,
                                   "presets": [build.preset for build in info.builds],
                                   "maintainer": info.maintainer}
    if tag:
        external["tag"] = tag
    if commit:
        external["commit"] = commit
    dependencies = []
    if info.source:
        source = {"name": info.source, "uri": f"pkg:generic/{info.source}"}
        if info.source in sums:
            source["digest"] = {"sha256": sums[info.source]}
        dependencies.append(source)
    roots: dict[str, dict[str, str]] = {}
    for build in info.builds:
        debs = _debs(build)
        for package, version in build.root:
            name, _, own = package.partition(":")
            # Its .deb, where the root's are recorded: of its own architecture, or else of the
            # build machine's or all.
            found = [(arch, sha256) for arch, sha256 in debs.get((name, version), [])
                     if arch == own or (not own and arch in (build.architecture, "all"))]
            if len(found) == 1:
                roots.setdefault(purl(package, version, found[0][0]), {"sha256": found[0][1]})
            else:
                roots.setdefault(purl(package, version, build.architecture), {})
    dependencies += [{"uri": uri, "digest": digest} if digest else {"uri": uri}
                     for uri, digest in sorted(roots.items())]
    document = {
        "_type": STATEMENT_TYPE,
        "subject": [{"name": name, "digest": {"sha256": sums[name]}} for name in sorted(sums)
                    if not NAME.match(name)],
        "predicateType": PREDICATE_TYPE,
        "predicate": {
            "buildDefinition": {"buildType": BUILD_TYPE, "externalParameters": external,
                                "resolvedDependencies": dependencies},
            "runDetails": {"builder": {"id": BUILDER}},
        },
    }
    return (json.dumps(document, indent=2, sort_keys=True) + "\n").encode()


def made(sums_data: bytes, release: pathlib.Path) -> tuple[str, bytes, bytes] | None:
    """For sign.sh: the provenance of the files SUMS_DATA (a SHA256SUMS) lists, of the
    buildinfo among them in RELEASE, its tag vVERSION and the commit of its source release:
    (its file name, its statement, the PAE to sign); None for a release with no buildinfo.
    SumsError, BuildinfoError or OSError where they cannot be read."""
    listed = dict(sums_file.parse(sums_data))
    infos = [name for name in listed if BUILDINFO.match(name)]
    if len(infos) != 1:
        return None
    data = (release / infos[0]).read_bytes()[:buildinfo.LIMIT + 1]
    if len(data) > buildinfo.LIMIT:
        raise buildinfo.BuildinfoError(f"{infos[0]} is more than {buildinfo.LIMIT} bytes")
    info = buildinfo.parse(data.decode("utf-8"))
    version = BUILDINFO.match(infos[0]).group(1)
    payload = statement(listed, info, f"v{version}", _commit(release, info.source))
    return file_name(version), payload, dsse.pae(dsse.IN_TOTO, payload)


def _commit(release: pathlib.Path, source: str | None) -> str | None:
    """The commit git archive wrote into the source release's pax header, if it is there."""
    if source is None or not (release / source).is_file():
        return None
    try:
        with tarfile.open(release / source, "r:gz") as tarball:
            comment = tarball.pax_headers.get("comment", "")
    except (tarfile.TarError, OSError, EOFError):
        return None
    return comment if _COMMIT.match(comment) else None


def check(data: bytes, release_keyrings: list[pathlib.Path], sums,
          now: datetime.datetime) -> Verdict:
    """The verdict on the provenance's envelope DATA: signed by a release key, and its subjects
    exactly the files of SUMS (SHA256SUMS's (name, sha256) pairs, or a dict), but itself."""
    listed = {name: sha256 for name, sha256 in dict(sums).items() if not NAME.match(name)}
    try:
        envelope = dsse.read(data)
    except dsse.EnvelopeError as error:
        return Verdict(False, None, f"refused: {error}")
    if envelope.payload_type != dsse.IN_TOTO:
        return Verdict(False, None, f"refused: its payloadType is not {dsse.IN_TOTO}")
    good = [v for v in dsse.judge(envelope, release_keyrings, now) if v.good]
    if not good:
        return Verdict(False, None, "refused: no good signature by a release key")
    signer = good[0].fingerprint
    try:
        document = dsse.load_json(envelope.payload)
    except dsse.EnvelopeError as error:
        return Verdict(False, signer, f"refused: {error}")
    if not isinstance(document, dict) or document.get("_type") != STATEMENT_TYPE:
        return Verdict(False, signer, f"refused: not an in-toto Statement v1 (no _type "
                       f"{STATEMENT_TYPE})")
    if document.get("predicateType") != PREDICATE_TYPE:
        return Verdict(False, signer, f"refused: its predicateType is not {PREDICATE_TYPE}")
    subjects = document.get("subject")
    found: dict[str, str] = {}
    for subject in subjects if isinstance(subjects, list) else [None]:
        subject = subject if isinstance(subject, dict) else {}
        digest = subject.get("digest")
        sha256 = digest.get("sha256") if isinstance(digest, dict) else None
        name = subject.get("name")
        if not isinstance(name, str) or not isinstance(sha256, str) or \
                not _SHA256.match(sha256) or found.get(name, sha256) != sha256:
            return Verdict(False, signer, "refused: a subject is not a name with one sha256")
        found[name] = sha256
    if found != listed:
        other = sorted(set(found.items()) ^ set(listed.items()))
        shown = ", ".join(json.dumps(name) for name, _ in other[:3])
        return Verdict(False, signer, "refused: its subjects are not the files of SHA256SUMS "
                       f"with their sums ({shown}{', ...' if len(other) > 3 else ''})")
    return Verdict(True, signer, f"signed by {signer}: the provenance of the {len(found)} files "
                   "of SHA256SUMS")

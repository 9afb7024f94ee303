"""The source release against the signed tag vVERSION of the checkout verify runs in, or, in an
unpacked source release, against nothing."""

import dataclasses
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import zlib

from . import archives, names
from .report import DEBIAN_PACKAGES, Usage

TOP = pathlib.Path(__file__).resolve().parents[3]
# The source release's name, circle-VERSION.tar.gz; the Linux archives carry -Linux-.
SOURCE_NAME = re.compile(r"circle-([0-9][0-9A-Za-z.+~]*)\.tar\.gz", re.ASCII)


# A decompressed source release larger than this is no source release of ours (it is some 1.2 MiB);
# tarfile holds a header as large as the archive in memory, a few times over.
SOURCE_LIMIT = 32 * 1024 * 1024
# The lines that start a signature at a tag's end, as git knows them (OpenPGP's, X.509's, SSH's).
SIGNATURE_STARTS = (b"-----BEGIN PGP SIGNATURE-----", b"-----BEGIN PGP MESSAGE-----",
                    b"-----BEGIN SIGNED MESSAGE-----", b"-----BEGIN SSH SIGNATURE-----")


@dataclasses.dataclass
class Checkout:
    kind: str  # "git", or "unpacked" for an unpacked source release
    top: pathlib.Path


def find_checkout(top=TOP):
    """What verify runs in: a git checkout (which git must be able to read), or an unpacked
    source release."""
    if not (top / ".git").exists():
        return Checkout("unpacked", top)
    if shutil.which("git") is None:
        raise Usage(f"verify: git is missing (Debian: {DEBIAN_PACKAGES})")
    done = subprocess.run(["git", "-C", str(top), "rev-parse", "--is-inside-work-tree"],
                          stdin=subprocess.DEVNULL, capture_output=True, env=_git_env(),
                          check=False)
    if done.returncode != 0:
        said = " ".join(done.stderr.decode("utf-8", "replace").split())
        raise Usage(f"verify: git refuses to read the checkout {names.shown(str(top))} that "
                    f"verify runs in ({names.shown(names.fitted(said, 300, [top]))}); it "
                    f"compares the source release with that checkout's tag, so make git read it "
                    f"(its owner's, or safe.directory)")
    return Checkout("git", top)


def _git_env():
    env = {name: value for name, value in os.environ.items() if not name.startswith("GIT_")}
    for name in ("GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(LC_ALL="C", TZ="UTC0")
    return env


@dataclasses.dataclass
class Source:
    name: str | None
    buildinfo: str | None
    version: str | None
    compared: str  # what the source release's line says where it holds
    rebuild: str  # "" when the rebuilds may use it, else why not


def find_source(verdicts):
    """The source release and the buildinfo among the names SHA256SUMS lists."""
    source = buildinfo_name = version = None
    for name in verdicts.names:
        match = SOURCE_NAME.fullmatch(name)
        if match and "-Linux-" not in name:
            source, version = name, match.group(1)
        elif name.endswith(".buildinfo"):
            buildinfo_name = name
    return source, buildinfo_name, version


def stage_source(taken, verdicts, checkout, keyrings, work, now):
    """The source release against the signed tag vVERSION of this checkout."""
    source, info, version = find_source(verdicts)
    if source is None or info is None:
        return Source(source, info, version, "", "SHA256SUMS lists no source release or no "
                                                 ".buildinfo")
    if not verdicts.holds(source):
        return Source(source, info, version, "", f"its source release, {source}, does not "
                                                 f"verify")
    if not verdicts.holds(info):
        return Source(source, info, version, "", f"its settings, {info}, do not verify")
    if checkout.kind == "unpacked":
        return Source(source, info, version, "not compared with a commit: verify runs in an "
                                             "unpacked source release", "")
    problem, compared = compare_with_tag(taken.files[source].path, version, checkout.top,
                                         keyrings, work, now)
    if problem:
        verdicts.note(source, problem)
        return Source(source, info, version, "", "its source release is not its tag's")
    return Source(source, info, version, compared, "")


def compare_with_tag(path, version, top, keyrings, work, now):
    """(problem, compared): the source release at PATH against `git archive` of the tag
    vVERSION of the checkout TOP, whose own signature must hold under KEYRINGS."""
    from . import openpgp  # pylint: disable=import-outside-toplevel
    tag = f"v{version}"
    git = ["git", "-C", str(top)]
    env = _git_env()
    status, kind, _ = work.run(git + ["cat-file", "-t", f"refs/tags/{tag}"], env=env)
    if status != 0:
        return (f"this checkout has no tag {tag} to compare it with: fetch it with "
                f"`git fetch origin tag {tag}` (or run verify from an up-to-date checkout of "
                f"main)", "")
    if kind.strip() != b"tag":
        return f"the tag {tag} of this checkout is no signed tag", ""
    _, raw, _ = work.run(git + ["cat-file", "tag", f"refs/tags/{tag}"], env=env)
    signed = split_signed(raw)
    if signed is None:
        return f"the tag {tag} of this checkout is not signed", ""
    payload, signature = work.path / "tag", work.path / "tag.asc"
    payload.write_bytes(signed[0])
    signature.write_bytes(signed[1])
    judged = openpgp.judge_detached(payload, signature, keyrings, now)
    if not openpgp.count_signers(judged):
        said = "; ".join(names.shown(one.words) for one in judged) or "no signature"
        return f"the tag {tag} of this checkout is signed by no release key: {said}", ""
    _, commit, _ = work.run(git + ["rev-parse", f"refs/tags/{tag}^{{commit}}"], env=env)
    commit = commit.decode("ascii", "replace").strip()
    ours = work.path / "tag.tar"
    with open(ours, "wb") as out:
        status, _, err = work.run(git + ["archive", "--format=tar", f"--prefix=circle-{version}/",
                                         commit], stdout=out, env=env)
    if status != 0:
        return f"git cannot export the tag {tag}: {names.shown(err.decode('utf-8', 'replace'))}", ""
    theirs = _gunzip(path, work.path / "source.tar")
    where = f"commit {commit}, the signed tag {tag} of this checkout"
    if theirs is None:
        return f"not the source of {where}: it is no gzip-compressed tar", ""
    if archives.same_file(theirs, ours):
        return "", f"the same as {where}"
    with open(theirs, "rb") as published, open(ours, "rb") as reference:
        differences = archives.tar_differences(published, reference)
    return f"not the source of {where}: {'; '.join(differences) or 'its bytes differ'}", ""


def split_signed(raw):
    """(payload, signature) of the tag object RAW as git splits it, at the start of its last
    line that starts a signature, since the message before may quote one; None if none does."""
    at = None
    start = 0
    while start < len(raw):
        if raw.startswith(SIGNATURE_STARTS, start):
            at = start
        end = raw.find(b"\n", start)
        start = len(raw) if end < 0 else end + 1
    return None if at is None else (raw[:at], raw[at:])


def _gunzip(path, out, limit=SOURCE_LIMIT):
    """PATH decompressed into OUT, at most LIMIT bytes; None where it is no gzip file."""
    try:
        with gzip.open(path, "rb") as compressed, open(out, "wb") as plain:
            size = 0
            while chunk := compressed.read(1024 * 1024):
                size += len(chunk)
                if size > limit:
                    return None
                plain.write(chunk)
    except (OSError, EOFError, zlib.error):
        return None
    return out

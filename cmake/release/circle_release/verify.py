"""Verifies a release the way its users can, in one command, from an up-to-date checkout of main
(whose keys file carries every revocation), with the directory that holds the downloaded release
as its argument.

Each stage is a function whose inputs and verdicts are values:
  intake        every file of the release copied once into a private directory; only the copies
                are hashed, read, unpacked, built and compared
  signatures    SHA256SUMS.asc by N distinct signers of the release keys
  checksums     every file against SHA256SUMS and its .sha256
  provenance    the release's SLSA provenance, where SHA256SUMS lists one: by a release key, and
                of every file SHA256SUMS lists
  packages      the .rpm signatures (by a signer of SHA256SUMS) and circle.exe's Authenticode
  source        the source release against the signed tag vVERSION of this checkout
  rebuild       every build the buildinfo records, in a clean root of what it records (or with
                this machine's tools, --here), under root.sh's sandbox
  comparison    each package with its rebuild
  statements    rebuilders' statements beside the release, and this one's (--attest)
  report        one line a file; exit 0 when all hold, 1 when one does not, 2 for a wrong usage
                or a missing tool
"""

import dataclasses
import datetime
import errno
import os
import pathlib
import re
import shutil
import sys
import tempfile

from . import exezip, intake, names, report, sums
from .processes import Interrupted, Work
from .rebuild import keep_log_in, stage_comparison, stage_rebuild
from .report import DEBIAN_PACKAGES, Usage
from .source import find_checkout, stage_source

HERE = pathlib.Path(__file__).resolve().parent.parent
USAGE = ("usage: verify.sh [--key FILE]... [--rebuilder-key FILE]... [--signatures N] [--here] "
         "[--attest KEY] RELEASE, a directory that holds a release and its SHA256SUMS")
# A rebuilder's statement: a DSSE envelope, or the .json and .json.asc of the form before it.
STATEMENT = re.compile(r"REPRODUCED-BY-[0-9A-F]{40,64}\.(intoto\.json|json(\.asc)?)", re.ASCII)
# A rebuild's trees and the copies need room; less than this in TMPDIR is no room.
ROOM = 64 * 1024 * 1024


@dataclasses.dataclass
class Options:
    release: pathlib.Path
    keys: list
    rebuilder_keys: list
    signatures: int = 1
    here: bool = False
    attest: str | None = None


def parse_options(arguments):
    """The options, or Usage."""
    keys, rebuilder_keys = [], []
    signatures, here, attest = 1, False, None
    rest = list(arguments)
    while rest and rest[0].startswith("-"):
        option = rest.pop(0)
        if option == "--":
            break
        if option == "--here":
            here = True
            continue
        if option not in ("--key", "--rebuilder-key", "--signatures", "--attest") or not rest:
            raise Usage(USAGE)
        value = rest.pop(0)
        if option in ("--key", "--rebuilder-key"):
            path = pathlib.Path(value)
            if not path.is_file():
                raise Usage(f"verify: no key file {names.shown(value)}")
            (keys if option == "--key" else rebuilder_keys).append(path.resolve())
        elif option == "--signatures":
            if not re.fullmatch(r"[1-9][0-9]?", value):
                raise Usage(f"verify: --signatures takes a number of signers, not "
                            f"{names.shown(value)}")
            signatures = int(value)
        else:
            attest = value
    if len(rest) != 1 or not pathlib.Path(rest[0]).is_dir():
        raise Usage(USAGE)
    return Options(pathlib.Path(rest[0]).resolve(), keys, rebuilder_keys, signatures, here,
                   attest)


# The stages.

def stage_intake(release, into):
    """Every file of RELEASE copied once INTO the private directory."""
    return intake.take(release, into)


@dataclasses.dataclass
class Signers:
    lines: list  # what to say of SHA256SUMS, its signers each on a line
    signers: list  # the distinct good signers' fingerprints
    problem: str  # "" when enough good signers signed


def stage_signatures(taken, keyrings, wanted, now):
    """SHA256SUMS.asc over SHA256SUMS, judged against KEYRINGS at each signature's own time:
    WANTED distinct good signers are needed, and every signature is named."""
    from . import openpgp  # pylint: disable=import-outside-toplevel
    for name, words in (("SHA256SUMS", "missing, so nothing in the release can be"),
                        ("SHA256SUMS.asc", "SHA256SUMS.asc, its signature, is missing")):
        if name not in taken.files:
            stray = _stray_words(taken, name)
            return Signers([], [], stray or words)
    try:
        listing = taken.read("SHA256SUMS", sums.LIMIT)
    except intake.TooLarge as error:
        return Signers([], [], f"as a list of a release's files, {error}")
    if b"\r" in listing:
        return Signers([], [], "its lines end in CR LF, so it was changed on its way (a copy "
                               "in text mode?) and its signature cannot hold")
    signatures = openpgp.judge_detached(pathlib.Path(taken.files["SHA256SUMS"].path),
                                        pathlib.Path(taken.files["SHA256SUMS.asc"].path),
                                        keyrings, now)
    signers = openpgp.count_signers(signatures)
    lines = []
    for signature in signatures:
        who = _who(signature)
        if signature.good:
            lines.append(f"signed by {who}" + _unless_plain(signature.words))
        else:
            lines.append(f"a signature by {who} counts for nothing: "
                         f"{names.shown(signature.words)}")
    problem = ""
    if len(signers) < wanted:
        keys = " ".join(names.shown(str(path)) for path in keyrings)
        said = "; ".join(names.shown(signature.words) for signature in signatures
                         if not signature.good) or "no signature in SHA256SUMS.asc"
        problem = (f"no good signature by a key of {keys}: {said}" if not signers else
                   f"{len(signers)} good signers, and {wanted} are needed")
    return Signers(lines, signers, problem)


def _who(signature):
    who = signature.fingerprint or "a key it does not know"
    if signature.user_id:
        who += f" ({names.shown(signature.user_id)})"
    return who


def _unless_plain(words):
    """The signature's words, where they say more than that it is good."""
    return "" if words in ("", "good") else f": {names.shown(words)}"


def _stray_words(taken, name):
    for stray in taken.strays:
        if stray.name == name:
            return stray.why
    return ""


def stage_checksums(taken):
    """Each file SHA256SUMS lists against its copy and its .sha256: a Verdicts, or the words
    that refuse SHA256SUMS whole."""
    try:
        listed = sums.parse(taken.read("SHA256SUMS", sums.LIMIT))
    except sums.SumsError as error:
        return None, str(error)
    verdicts = report.Verdicts(listed)
    for name, sha256 in listed:
        copy = taken.files.get(name)
        if copy is None:
            verdicts.note(name, _stray_words(taken, name) or "missing")
        elif copy.sha256 != sha256:
            verdicts.note(name, "not the file SHA256SUMS lists")
        elif f"{name}.sha256" in taken.files and not _side_matches(taken, name, sha256):
            verdicts.note(name, "its .sha256 does not match SHA256SUMS")
    return verdicts, ""


def _side_matches(taken, name, sha256):
    try:
        return sums.side_matches(taken.read(f"{name}.sha256", sums.LIMIT), name, sha256)
    except intake.TooLarge:
        return False


def strays(taken, verdicts):
    """The files and other things of the release that SHA256SUMS does not account for."""
    found = []
    for name in sorted(taken.files):
        if name in ("SHA256SUMS", "SHA256SUMS.asc") or STATEMENT.fullmatch(name):
            continue
        if sums.accounts_for(verdicts.listed, name):
            continue
        found.append((name, "SHA256SUMS does not list it"))
    for stray in taken.strays:
        if not verdicts.listed(stray.name) and not STATEMENT.fullmatch(stray.name):
            found.append((stray.name, f"a stray: {stray.why}"))
    return found


def stage_provenance(taken, verdicts, listed, keyrings, now):
    """The release's provenance, if SHA256SUMS lists one: signed by a release key, and of
    every file SHA256SUMS lists with its sum."""
    from . import dsse, provenance  # pylint: disable=import-outside-toplevel
    for name, _ in listed:
        if not provenance.NAME.match(name) or not verdicts.holds(name):
            continue
        try:
            data = taken.read(name, dsse.MAX_SIZE)
        except intake.TooLarge as error:
            verdicts.note(name, f"the release's provenance cannot be read: {error}")
            continue
        verdict = provenance.check(data, keyrings, listed, now)
        if not verdict.good:
            verdicts.note(name, f"the release's provenance, {names.shown(verdict.words)}")


def stage_rpm_signatures(taken, verdicts, keyrings, signers, now):
    """Each .rpm's own OpenPGP header signature, judged as SHA256SUMS's are, by a signer of
    SHA256SUMS."""
    from . import rpmsig  # pylint: disable=import-outside-toplevel
    for name in verdicts.holding():
        if not name.endswith(".rpm"):
            continue
        signature = rpmsig.judge(pathlib.Path(taken.files[name].path), keyrings, now)
        if not signature.good:
            verdicts.note(name, f"its RPM signature does not verify: "
                                f"{names.shown(signature.words)}")
        elif signature.fingerprint not in signers:
            verdicts.note(name, f"its RPM signature is by {signature.fingerprint}, no signer of "
                                f"SHA256SUMS")


def stage_authenticode(taken, verdicts, work, trusted_ca):
    """The Authenticode signature of each .exe in each .zip, against TRUSTED_CA."""
    for name in verdicts.holding():
        if not name.endswith(".zip"):
            continue
        try:
            entries = exezip.exe_entries(taken.files[name].path)
            for number, entry in enumerate(entries):
                exe = work.path / f"authenticode-{number}.exe"
                exe.unlink(missing_ok=True)
                exezip.extract_entry(taken.files[name].path, entry, exe)
                status, _, _ = work.run(["osslsigncode", "verify", "-CAfile", str(trusted_ca),
                                         "-in", str(exe)])
                if status != 0:
                    verdicts.note(name, f"the signature of "
                                        f"{names.shown(entry.rsplit('/', 1)[-1])} does not verify")
        except exezip.ExeZipError as error:
            verdicts.note(name, f"does not unpack: {error}")


def stage_statements(taken, verdicts, listed, rebuilder_keys, release_keys, now):
    """Each rebuilder's statement beside the release, judged on its own: its lines."""
    from . import statements  # pylint: disable=import-outside-toplevel
    lines = []
    for name in sorted(taken.files):
        if not STATEMENT.fullmatch(name):
            continue
        if not name.endswith(statements.SUFFIX):
            lines.append((name, "not counted: a statement of the form before DSSE "
                                f"envelopes ({statements.PREFIX}<fingerprint>"
                                f"{statements.SUFFIX}), which verify no longer reads"))
            continue
        verdict = statements.check(pathlib.Path(taken.files[name].path), rebuilder_keys,
                                   release_keys, dict(listed), now)
        lines.append((name, names.shown(verdict.words if verdict.good else
                                        f"not counted: {verdict.words}")))
    for stray in taken.strays:
        if STATEMENT.fullmatch(stray.name):
            lines.append((stray.name, f"not counted: {stray.why}"))
    return lines


def stage_attest(key, release, taken, verdicts, rebuilt, listed, env, now):
    """This rebuild's own statement of what it reproduced, the sums of the checked copies,
    signed with KEY: (line, status)."""
    from . import statements  # pylint: disable=import-outside-toplevel
    if verdicts.failed():
        return "verify: no attestation written: not every file holds", 1
    reproduced = {name: taken.files[name].sha256 for name, _ in listed if name in rebuilt.made}
    try:
        path = statements.write(reproduced, release, key, env=env, verified=now,
                                inputs={name: taken.files[name].sha256
                                        for name in ("SHA256SUMS", "SHA256SUMS.asc")
                                        if name in taken.files},
                                resource=statements.resource_uri(name for name, _ in listed))
    except (statements.StatementError, OSError) as error:
        return f"verify: no attestation written: {names.shown(str(error))}", 1
    return (f"{names.shown(pathlib.Path(path).name)}: written: {len(reproduced)} files "
            f"reproduced"), 0


def tools_needed(options, checkout):
    """The tools verify runs, each of them, or Usage naming the first missing."""
    tools = ["sqv", "osslsigncode", "zip", "cmake", "bwrap"]
    if checkout.kind == "git":
        tools.append("git")
    if options.attest:
        tools.append("gpg")
    if not options.here:
        tools.append("mmdebstrap")
    for tool in tools:
        if shutil.which(tool, path=os.environ.get("PATH", os.defpath)) is None:
            raise Usage(f"verify: {tool} is missing (Debian: {DEBIAN_PACKAGES})")


def check_keys(keyrings, rebuilder_keys):
    """Each keys file holds a key, or a revocation of a key of the others, and nothing that no
    given key can take, or Usage says which file does not."""
    from . import openpgp  # pylint: disable=import-outside-toplevel
    for paths, what, option in ((keyrings, "release key", "--key"),
                                (rebuilder_keys, "rebuilder's key", "--rebuilder-key")):
        if not paths:
            continue
        try:
            keyless = openpgp.keyless(paths)
        except openpgp.PacketError as error:
            raise Usage(f"verify: {names.shown(str(error))}") from None
        if keyless:
            raise Usage(f"verify: {names.shown(str(keyless[0]))} holds no {what}; name a keys "
                        f"file with {option}")


def check_room(release, work):
    """NoRoom unless TMPDIR has room for the copies and the rebuilds, which would otherwise fail
    as a signature or a build that does not hold, for no reason the user is told; of what the
    intake will copy alone, as a stray is named, never copied."""
    try:
        need = ROOM + 2 * intake.bytes_taken(release)
        status = os.statvfs(work)
    except (OSError, intake.TooLarge):
        # The intake, which reads the same directory next, says what is wrong with it.
        return
    if status.f_bavail * status.f_frsize < need:
        raise intake.NoRoom(errno.ENOSPC, os.strerror(errno.ENOSPC))


def verify(options, work, now, kept_in):
    """The stages, in order: the lines to print and the exit status; a failed build's log is
    kept in KEPT_IN, the user's TMPDIR."""
    checkout = find_checkout()
    keyrings = options.keys or [HERE / "release-keys.asc"]
    if checkout.kind == "unpacked" and not options.keys:
        raise Usage("verify: in an unpacked source release only keys given with --key are "
                    "trusted (its own keys file came with the release it would judge): name one")
    tools_needed(options, checkout)
    check_keys(keyrings, options.rebuilder_keys)
    check_room(options.release, work.path)
    copies = work.path / "release"
    copies.mkdir(mode=0o700)
    lines = report.Lines()
    try:
        taken = stage_intake(options.release, copies)
    except intake.TooLarge as error:
        lines.say(f"verify: {names.shown(str(options.release))}: NOT VERIFIED: {error}")
        return lines, 1
    signed = stage_signatures(taken, keyrings, options.signatures, now)
    for line in signed.lines:
        lines.add("SHA256SUMS", line)
    if signed.problem:
        lines.add("SHA256SUMS", f"NOT VERIFIED: {signed.problem}")
        return lines, 1
    verdicts, problem = stage_checksums(taken)
    if verdicts is None:
        lines.add("SHA256SUMS", f"NOT VERIFIED: {problem}")
        return lines, 1
    listed = verdicts.listing
    stage_provenance(taken, verdicts, listed, keyrings, now)
    stage_rpm_signatures(taken, verdicts, keyrings, signed.signers, now)
    trusted_ca = os.environ.get("CIRCLE_AUTHENTICODE_CA", "/etc/ssl/certs/ca-certificates.crt")
    stage_authenticode(taken, verdicts, work, trusted_ca)
    source = stage_source(taken, verdicts, checkout, keyrings, work, now)
    keep = keep_log_in(kept_in)
    rebuilt = stage_rebuild(taken, source, options.here, work, keep)
    stage_comparison(taken, verdicts, rebuilt, options.here, work, trusted_ca)
    report.files(lines, verdicts, source, rebuilt)
    for name, words in strays(taken, verdicts):
        lines.add(name, f"NOT VERIFIED: {words}")
        verdicts.stray()
    for name, words in stage_statements(taken, verdicts, listed, options.rebuilder_keys,
                                        keyrings, now):
        lines.add(name, words)
    status = 1 if verdicts.failed() else 0
    if options.attest:
        line, attest_status = stage_attest(options.attest, options.release, taken, verdicts,
                                           rebuilt, listed, work.env, now)
        lines.say(line)
        status = max(status, attest_status)
    return lines, status


def main(arguments):
    """verify's command line: the status to exit with."""
    try:
        options = parse_options(arguments)
    except Usage as usage:
        print(usage, file=sys.stderr)
        return 2
    os.environ.update(LC_ALL="C", TZ="UTC0")
    tmpdir = os.environ.get("TMPDIR") or tempfile.gettempdir()
    try:
        with Work() as work:
            lines, status = verify(options, work, datetime.datetime.now(datetime.timezone.utc),
                                   tmpdir)
            lines.print()
            return status
    except Usage as usage:
        print(usage, file=sys.stderr)
        return 2
    except OSError as error:
        if error.errno not in (errno.ENOSPC, errno.EDQUOT):
            print(f"verify: {names.shown(str(error))}", file=sys.stderr)
            return 1
        print(f"verify: TMPDIR ({names.shown(tmpdir)}) has no room: {_room(tmpdir)}")
        return 1
    except Interrupted as interrupted:
        print(f"verify: interrupted by {interrupted}; it ended what it started", file=sys.stderr)
        return 1
    except Exception as error:  # pylint: disable=broad-exception-caught
        # Each stage turns its parsers' errors into verdicts; one that did not must still fail,
        # in one line, and never pass.
        print(f"verify: stopped by an error of its own ({type(error).__name__}: "
              f"{names.shown(str(error))[:300]}), so nothing is verified", file=sys.stderr)
        return 1


def _room(directory):
    try:
        status = os.statvfs(directory)
    except OSError as error:
        return error.strerror
    return (f"{status.f_bavail * status.f_frsize // 1024} KiB free of "
            f"{status.f_blocks * status.f_frsize // 1024} KiB")

"""Verifies a release the way its users can, in one command, from an up-to-date checkout of main
(whose keys file carries every revocation), with the directory that holds the downloaded release
as its argument.

Each stage is a function whose inputs and verdicts are values:
  intake        every file of the release copied once into a private directory; only the copies
                are hashed, read, unpacked, built and compared
  signatures    SHA256SUMS.asc by N distinct signers of the release keys
  checksums     every file against SHA256SUMS and its .sha256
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
import errno
import datetime
import gzip
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import archives, buildinfo, exezip, intake, names, report, sums

HERE = pathlib.Path(__file__).resolve().parent.parent
TOP = HERE.parent.parent
USAGE = ("usage: verify.sh [--key FILE]... [--rebuilder-key FILE]... [--signatures N] [--here] "
         "[--attest KEY] RELEASE, a directory that holds a release and its SHA256SUMS")
# The source release's name, circle-VERSION.tar.gz; the Linux archives carry -Linux-.
SOURCE_NAME = re.compile(r"circle-([0-9][0-9A-Za-z.+~]*)\.tar\.gz", re.ASCII)
# A decompressed source release larger than this is no source release of ours.
SOURCE_LIMIT = 1024 * 1024 * 1024
# What a rebuild's outputs may weigh, each.
OUTPUT_LIMIT = intake.FILE_LIMIT
STATEMENT = re.compile(r"REPRODUCED-BY-[0-9A-F]{40,64}\.json(\.asc)?", re.ASCII)
DEBIAN_PACKAGES = ("python3 sqv osslsigncode zip git cmake bubblewrap, gnupg for --attest, and "
                   "mmdebstrap for a clean root, which --here does without")
# A rebuild's trees and the copies need room; less than this in TMPDIR is no room.
ROOM = 64 * 1024 * 1024


class Usage(Exception):
    """A wrong usage or a missing tool: status 2, with these words."""


class Interrupted(Exception):
    """INT, TERM or HUP."""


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


class Work:
    """verify's private directory and the processes it starts, each in a process group of its
    own, which INT, TERM and HUP end with it; everything goes when it is left."""

    def __init__(self):
        self.path = None
        self.builds = None
        self.groups = set()
        self.env = None
        self.build_env = None

    def __enter__(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, self._interrupted)
        try:
            self.path = pathlib.Path(tempfile.mkdtemp(prefix="circle-verify."))
        except OSError as error:
            raise intake.NoRoom(error.errno, error.strerror) from error
        (self.path / "tmp").mkdir()
        self.env = clean_env(self.path / "tmp")
        # root.sh's own scratch, which its sandbox's unprivileged user must be able to reach, so
        # not inside the private directory: others may pass through it, not list it.
        try:
            self.builds = pathlib.Path(tempfile.mkdtemp(prefix="circle-verify-builds."))
        except OSError as error:
            raise intake.NoRoom(error.errno, error.strerror) from error
        os.chmod(self.builds, 0o711)
        self.build_env = clean_env(self.builds)
        # What the modules' own temporary files are made in goes with the rest.
        tempfile.tempdir = str(self.path / "tmp")
        return self

    def __exit__(self, *_):
        # No second signal may stop the tidying up halfway.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        self.end_groups()
        tempfile.tempdir = None
        for path in (self.path, self.builds):
            if path is not None:
                shutil.rmtree(path, ignore_errors=True)
        return False

    @staticmethod
    def _interrupted(number, _frame):
        raise Interrupted(signal.Signals(number).name)

    def end_groups(self):
        """TERM to every process group still running, then KILL to what is left of them."""
        for group in list(self.groups):
            _signal_group(group, signal.SIGTERM)
        # Long enough for root.sh to end its sandbox and remove its files, short enough for all
        # of it to be over within a second.
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=0.8)
        while self.groups and datetime.datetime.now() < deadline:
            for group in list(self.groups):
                if _reaped(group):
                    self.groups.discard(group)
            if self.groups:
                time.sleep(0.02)
        for group in list(self.groups):
            _signal_group(group, signal.SIGKILL)
            _reaped(group, block=True)
        self.groups.clear()

    def run(self, command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=None, cwd=None):
        """COMMAND in a process group of its own; its exit status and its output."""
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=stderr, env=env or self.env, cwd=cwd,
                                   start_new_session=True)
        # A signal meanwhile leaves it in the set, for __exit__ to end.
        self.groups.add(process.pid)
        out, err = process.communicate()
        self.groups.discard(process.pid)
        return process.returncode, out or b"", err or b""


def _signal_group(group, number):
    try:
        os.killpg(group, number)
    except ProcessLookupError:
        pass


def _reaped(pid, block=False):
    try:
        done, _ = os.waitpid(pid, 0 if block else os.WNOHANG)
    except ChildProcessError:
        return True
    return done == pid


def clean_env(tmp):
    """What the tools verify starts get of the user's environment: a path, a locale, UTC, a
    TMPDIR inside verify's own directory, the user's home (gpg's keys, git's settings), and the
    parallelism asked for."""
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "TZ": "UTC0",
           "TMPDIR": str(tmp)}
    for name in ("HOME", "USER", "LOGNAME", "GNUPGHOME", "CIRCLE_ROOT_CACHE", "XDG_CACHE_HOME",
                 "CIRCLE_APT_SOURCES", "CIRCLE_BUILD_TIMEOUT", "CMAKE_BUILD_PARALLEL_LEVEL",
                 "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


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
    if b"\r" in taken.read("SHA256SUMS"):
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
        listed = sums.parse(taken.read("SHA256SUMS"))
    except sums.SumsError as error:
        return None, str(error)
    verdicts = report.Verdicts(listed)
    for name, sha256 in listed:
        copy = taken.files.get(name)
        if copy is None:
            verdicts.note(name, _stray_words(taken, name) or "missing")
        elif copy.sha256 != sha256:
            verdicts.note(name, "not the file SHA256SUMS lists")
        elif f"{name}.sha256" in taken.files and not sums.side_matches(
                taken.read(f"{name}.sha256"), name, sha256):
            verdicts.note(name, "its .sha256 does not match SHA256SUMS")
    return verdicts, ""


def strays(taken, verdicts):
    """The files and other things of the release that SHA256SUMS does not account for."""
    found = []
    for name in sorted(taken.files):
        if name in ("SHA256SUMS", "SHA256SUMS.asc") or STATEMENT.fullmatch(name):
            continue
        if verdicts.listed(name) or (name.endswith(".sha256") and verdicts.listed(name[:-7])):
            continue
        found.append((name, "SHA256SUMS does not list it"))
    for stray in taken.strays:
        if not verdicts.listed(stray.name) and not STATEMENT.fullmatch(stray.name):
            found.append((stray.name, f"a stray: {stray.why}"))
    return found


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
        except exezip.ExeZipError as error:
            verdicts.note(name, f"does not unpack: {error}")
            continue
        for number, entry in enumerate(entries):
            exe = work.path / f"authenticode-{number}.exe"
            exe.write_bytes(exezip.read_entry(taken.files[name].path, entry))
            status, _, _ = work.run(["osslsigncode", "verify", "-CAfile", str(trusted_ca),
                                     "-in", str(exe)])
            if status != 0:
                verdicts.note(name, f"the signature of {names.shown(entry.rsplit('/', 1)[-1])} "
                                    f"does not verify")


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
                    f"verify runs in ({names.shown(said[:300])}); it compares the source "
                    f"release with that checkout's tag, so make git read it (its owner's, or "
                    f"safe.directory)")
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
    at = raw.find(b"-----BEGIN PGP SIGNATURE-----")
    if at < 0:
        return f"the tag {tag} of this checkout is not signed", ""
    payload, signature = work.path / "tag", work.path / "tag.asc"
    payload.write_bytes(raw[:at])
    signature.write_bytes(raw[at:])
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
    if _same_file(theirs, ours):
        return "", f"the same as {where}"
    with open(theirs, "rb") as published, open(ours, "rb") as reference:
        differences = archives.tar_differences(published, reference)
    return f"not the source of {where}: {'; '.join(differences) or 'its bytes differ'}", ""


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
    except (OSError, EOFError, gzip.BadGzipFile):
        return None
    return out


def _same_file(a, b):
    with open(a, "rb") as one, open(b, "rb") as other:
        while True:
            x, y = one.read(1024 * 1024), other.read(1024 * 1024)
            if x != y:
                return False
            if not x:
                return True


@dataclasses.dataclass
class Rebuilt:
    presets: list  # the builds, in the buildinfo's order
    info: object  # the parsed buildinfo, or None
    out: pathlib.Path | None  # OUT/PRESET/... as root.sh build writes them
    failed: dict  # preset -> "could not rebuild PRESET: ..." words
    made: dict  # name -> preset, each file a build made
    failed_for: dict  # name -> preset, each file a build that failed had listed
    problem: str  # "" when the rebuilds ran, else why there was none


def stage_rebuild(taken, source, here, work, keep_logs):
    """Every build the verified buildinfo records, from the copy of the source release, through
    root.sh: in a clean root of what the buildinfo records, or (HERE) with this machine's tools."""
    none = Rebuilt([], None, None, {}, {}, {}, source.rebuild)
    if source.rebuild:
        return none
    try:
        info = buildinfo.parse(taken.read(source.buildinfo).decode("utf-8"))
    except (buildinfo.BuildinfoError, UnicodeDecodeError) as error:
        none.problem = f"its .buildinfo cannot be read: {error}"
        return none
    presets = [build.preset for build in info.builds]
    root_sh = str(HERE / "root.sh")
    target = "/"
    if not here:
        status, needed, err = work.run([root_sh, "needs"] + presets, env=work.build_env)
        if status != 0:
            none.problem = f"root.sh knows no packages for its builds: {_last_lines(err, 2)}"
            return none
        listing = buildinfo.root_list(info, needed.decode().split())
        for words in listing.conflicts:
            print(f"verify: {names.shown(words)}", file=sys.stderr)
        if listing.suites:
            none.problem = (f"its builds ran on more than one Debian suite "
                            f"({', '.join(listing.suites)}), and a root is of one")
            return none
        packages = work.path / "root-packages"
        packages.write_text("".join(line + "\n" for line in listing.lines))
        print(f"rebuilding in a clean root of {len(listing.lines)} packages (made with "
              f"mmdebstrap, or found in the cache)", file=sys.stderr, flush=True)
        command = [root_sh, "make", str(packages)] + ([listing.suite] if listing.suite else [])
        status, made, err = work.run(command, env=work.build_env)
        for line in err.decode("utf-8", "replace").splitlines():
            if line.startswith("root: "):
                print(names.shown(line), file=sys.stderr)
        lines = made.decode("utf-8", "replace").strip().splitlines()
        if status != 0 or not lines:
            none.problem = f"no clean root could be made: {_last_lines(err, 2)}"
            return none
        target = lines[-1]
    out = work.path / "build"
    out.mkdir()
    log = work.path / "root-build.log"
    with open(log, "wb") as said:
        status, _, _ = work.run([root_sh, "build", target, taken.files[source.name].path,
                                 str(out), info.maintainer] + presets, stdout=said,
                                stderr=subprocess.STDOUT, env=work.build_env)
    failed, made, failed_for = {}, {}, {}
    for preset in presets:
        files = _package_files(out / preset)
        complete = files is not None and all(
            _regular(out / preset / name) for name in files)
        if (out / preset / "failed").exists() or not complete or (status != 0 and files is None):
            failed[preset] = _could_not(preset, out / preset / "build.log", log, keep_logs)
            failed_for.update((name, preset) for name in files or [])
            continue
        for name in files:
            made[name] = preset
    return Rebuilt(presets, info, out, failed, made, failed_for, "")


def _package_files(directory):
    """The names a build's package-files.txt lists (but its .sha256 files), or None."""
    path = directory / "package-files.txt"
    if not _regular(path):
        return None
    listed = []
    for line in _read_limited(path, 1024 * 1024).decode("utf-8", "replace").splitlines():
        if line and not line.endswith(".sha256"):
            if not names.is_plain(line):
                return None
            listed.append(line)
    return listed


def _regular(path):
    try:
        return path.lstat().st_mode & 0o170000 == 0o100000
    except OSError:
        return False


def _read_limited(path, limit):
    """PATH's bytes, never through a link, at most LIMIT of them."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    with os.fdopen(descriptor, "rb") as opened:
        return opened.read(limit)


def _last_lines(data, count):
    if isinstance(data, bytes):
        data = data.decode("utf-8", "replace")
    lines = [line.strip() for line in data.splitlines() if line.strip()]
    return names.shown(" / ".join(lines[-count:])[-400:]) or "no words"


def _could_not(preset, build_log, whole_log, keep_logs):
    """The words of a build that failed, its log kept where the user can read it."""
    source = build_log if _regular(build_log) else whole_log
    try:
        text = _read_limited(source, 8 * 1024 * 1024)
    except OSError:
        text = b""
    kept = keep_logs(preset, text)
    return f"could not rebuild {preset}: {_log_words(text)} (log kept at {kept})"


# make's own line for each level of a failed recursive make, which names no cause.
_MAKE_NOISE = re.compile(r"g?make(\[[0-9]+\])?: \*\*\*")
_ERROR = re.compile(r"\berror(:| at )", re.IGNORECASE)


def _log_words(text):
    """A failed build's log in a few words: its last error line, if any, and its last line."""
    lines = [line.strip() for line in text.decode("utf-8", "replace").splitlines()
             if line.strip()]
    if not lines:
        return "its log is empty"
    errors = [line for line in lines if _ERROR.search(line) and not _MAKE_NOISE.match(line)]
    chosen = ([errors[-1]] if errors and errors[-1] != lines[-1] else []) + [lines[-1]]
    return names.shown(" / ".join(line[-300:] for line in chosen))


def stage_comparison(taken, verdicts, rebuilt, here, work, trusted_ca):
    """Each file a build made against the release's: byte for byte; a signed .rpm but for its
    signature header; the .zip once the published circle.exe's signature is on the rebuilt one."""
    for name in verdicts.holding():
        preset = rebuilt.made.get(name)
        if preset is None:
            continue
        ours = rebuilt.out / preset / name
        difference = _difference(taken.files[name].path, ours, name, work, trusted_ca)
        if difference is None:
            continue
        where = (f"{preset}, in a clean root of the packages its build recorded" if not here else
                 f"{preset}; {_other_tools(rebuilt.info, preset, work)}")
        verdicts.note(name, f"differs from its rebuild ({difference + '; ' if difference else ''}"
                            f"{where})")


def _difference(published, ours, name, work, trusted_ca):
    """None if the rebuilt OURS is the published file; else words, maybe empty, of what differs."""
    try:
        rebuilt = _read_limited(ours, OUTPUT_LIMIT + 1)
    except OSError as error:
        return f"the rebuilt file cannot be read: {error.strerror}"
    with open(published, "rb") as opened:
        data = opened.read()
    if name.endswith(".rpm"):
        return None if _rpm_unsigned(data) == _rpm_unsigned(rebuilt) else ""
    if name.endswith(".zip"):
        return _zip_difference(published, rebuilt, work, trusted_ca)
    return None if data == rebuilt else ""


def _rpm_unsigned(data):
    """An .rpm's bytes after its signature header, which signing alone changes: its main header
    and its payload."""
    from . import rpmsig  # pylint: disable=import-outside-toplevel
    try:
        header = rpmsig.parse(data).header
    except rpmsig.RpmError:
        return None
    # The main header follows the lead and the signature header, which cannot hold it.
    return data[data.find(header, rpmsig.LEAD_SIZE):]


def _zip_difference(published, rebuilt, work, trusted_ca):
    """The rebuilt .zip, its .exe given the published one's signature and put back as sign.sh
    puts it, against the published one."""
    scratch = work.path / "zip"
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()
    ours = scratch / "rebuilt.zip"
    ours.write_bytes(rebuilt)
    try:
        entries = exezip.exe_entries(published)
        theirs_entries = set(exezip.exe_entries(ours))
    except exezip.ExeZipError as error:
        return str(error)
    for number, entry in enumerate(entries):
        if entry not in theirs_entries:
            continue
        signed, unsigned = scratch / f"{number}.signed.exe", scratch / f"{number}.exe"
        signed.write_bytes(exezip.read_entry(published, entry))
        unsigned.write_bytes(exezip.read_entry(ours, entry))
        signature, attached = scratch / f"{number}.sig", scratch / f"{number}.attached.exe"
        status, _, _ = work.run(["osslsigncode", "extract-signature", "-in", str(signed),
                                 "-out", str(signature)])
        if status == 0:
            status, _, _ = work.run(["osslsigncode", "attach-signature", "-CAfile",
                                     str(trusted_ca), "-sigin", str(signature), "-in",
                                     str(unsigned), "-out", str(attached)])
        if status != 0:
            return (f"the published {names.shown(entry.rsplit('/', 1)[-1])}'s signature does "
                    f"not fit the rebuilt one")
        try:
            exezip.put_exe(ours, attached, entry=entry)
        except exezip.ExeZipError as error:
            return str(error)
    if _same_file(published, ours):
        return None
    return "; ".join(archives.zip_differences(published, ours))


def _other_tools(info, preset, work):
    """The tools this machine has in other versions than the build PRESET recorded."""
    differ = []
    for build in info.builds:
        if build.preset != preset:
            continue
        for package, version in build.tools:
            status, here, _ = work.run(["dpkg-query", "-W", "-f=${Version}", package])
            here = here.decode("utf-8", "replace").strip() if status == 0 else "none"
            if here != version:
                differ.append(f"{package} {version}, here {names.shown(here)}")
    if differ:
        return "this machine has other tools: " + "; ".join(differ)
    return "this machine has the same tools"


def stage_statements(taken, verdicts, listed, rebuilder_keys, release_keys, now):
    """Each rebuilder's statement beside the release, judged on its own: its lines."""
    from . import statements  # pylint: disable=import-outside-toplevel
    lines = []
    for name in sorted(taken.files):
        if not (STATEMENT.fullmatch(name) and name.endswith(".json")):
            if STATEMENT.fullmatch(name) and name[:-4] not in taken.files:
                lines.append((name, "not counted: no statement beside it"))
            continue
        signature = taken.files.get(name + ".asc")
        if signature is None:
            lines.append((name, "not counted: it has no signature beside it"))
            continue
        verdict = statements.check(pathlib.Path(taken.files[name].path),
                                   pathlib.Path(signature.path), rebuilder_keys, release_keys,
                                   dict(listed), now)
        lines.append((name, names.shown(verdict.words if verdict.good else
                                        f"not counted: {verdict.words}")))
    for stray in taken.strays:
        if STATEMENT.fullmatch(stray.name):
            lines.append((stray.name, f"not counted: {stray.why}"))
    return lines


def stage_attest(key, release, taken, verdicts, rebuilt, listed, env):
    """This rebuild's own statement of what it reproduced, the sums of the checked copies,
    signed with KEY: (line, status)."""
    from . import statements  # pylint: disable=import-outside-toplevel
    if verdicts.failed():
        return "verify: no attestation written: not every file holds", 1
    reproduced = {name: taken.files[name].sha256 for name, _ in listed if name in rebuilt.made}
    try:
        path = statements.write(reproduced, release, key, env=env)
    except (statements.StatementError, OSError) as error:
        return f"verify: no attestation written: {names.shown(str(error))}", 1
    return (f"{names.shown(pathlib.Path(path).name)}: written: {len(reproduced)} files "
            f"reproduced"), 0


def keep_log_in(directory):
    """A function that keeps a failed build's log in DIRECTORY, made when first needed."""
    made = []

    def keep(preset, text):
        if not made:
            made.append(pathlib.Path(tempfile.mkdtemp(prefix="circle-rebuild-logs.",
                                                      dir=directory)))
        path = made[0] / f"{preset}.log"
        path.write_bytes(text)
        return names.shown(str(path))
    return keep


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
    """Each keys file holds keys, or Usage says which does not."""
    from . import openpgp  # pylint: disable=import-outside-toplevel
    for paths, what in ((keyrings, "release key"), (rebuilder_keys, "rebuilder's key")):
        if not paths:
            continue
        try:
            found = openpgp.key_fingerprints(paths)
        except openpgp.PacketError as error:
            raise Usage(f"verify: {names.shown(str(error))}") from None
        if not found:
            shown = " ".join(names.shown(str(path)) for path in paths)
            raise Usage(f"verify: {shown} hold no {what}; name a keys file with --key")


def check_room(release, work):
    """NoRoom unless TMPDIR has room for the copies and the rebuilds, which would otherwise fail
    as a signature or a build that does not hold, for no reason the user is told."""
    try:
        need = ROOM + 2 * sum(entry.stat(follow_symlinks=False).st_size
                              for entry in os.scandir(release) if entry.is_file(
                                  follow_symlinks=False))
        status = os.statvfs(work)
    except OSError:
        return
    if status.f_bavail * status.f_frsize < need:
        raise intake.NoRoom(errno.ENOSPC, os.strerror(errno.ENOSPC))


def verify(options, work, now):
    """The stages, in order: the lines to print and the exit status."""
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
    taken = stage_intake(options.release, copies)
    lines = report.Lines()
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
    stage_rpm_signatures(taken, verdicts, keyrings, signed.signers, now)
    trusted_ca = os.environ.get("CIRCLE_AUTHENTICODE_CA", "/etc/ssl/certs/ca-certificates.crt")
    stage_authenticode(taken, verdicts, work, trusted_ca)
    source = stage_source(taken, verdicts, checkout, keyrings, work, now)
    keep = keep_log_in(os.environ.get("TMPDIR") or tempfile.gettempdir())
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
                                           rebuilt, listed, work.env)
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
            lines, status = verify(options, work, datetime.datetime.now(datetime.timezone.utc))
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


def _room(directory):
    try:
        status = os.statvfs(directory)
    except OSError as error:
        return error.strerror
    return (f"{status.f_bavail * status.f_frsize // 1024} KiB free of "
            f"{status.f_blocks * status.f_frsize // 1024} KiB")

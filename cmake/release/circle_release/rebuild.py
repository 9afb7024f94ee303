"""The rebuilds of every build the verified buildinfo records, through root.sh, and each package
compared with its rebuild."""

import dataclasses
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from . import archives, buildinfo, exezip, intake, names

ROOT_SH = pathlib.Path(__file__).resolve().parent.parent / "root.sh"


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
        info = buildinfo.parse(taken.read(source.buildinfo, buildinfo.LIMIT).decode("utf-8"))
    except (buildinfo.BuildinfoError, intake.TooLarge, UnicodeDecodeError) as error:
        none.problem = f"its .buildinfo cannot be read: {error}"
        return none
    presets = [build.preset for build in info.builds]
    target, none.problem = ("/", "") if here else clean_root(info, presets, work)
    if none.problem:
        return none
    out = work.path / "build"
    out.mkdir()
    log = work.path / "root-build.log"
    with open(log, "wb") as said:
        status, _, _ = work.run([str(ROOT_SH), "build", target, taken.files[source.name].path,
                                 str(out), info.maintainer] + presets, stdout=said,
                                stderr=subprocess.STDOUT, env=work.build_env)
    # What root.sh says of the builds as a whole (such as the groups a plain user's builds keep).
    for line in _read_limited(log, 1024 * 1024).decode("utf-8", "replace").splitlines():
        if line.startswith("root: "):
            print(names.shown(line), file=sys.stderr)
    failed, made, failed_for = {}, {}, {}
    for preset in presets:
        files = _package_files(out / preset)
        complete = files is not None and all(_regular(out / preset / name) for name in files)
        if (out / preset / "failed").exists() or not complete or (status != 0 and files is None):
            failed[preset] = _could_not(preset, out / preset / "build.log", log, keep_logs)
            failed_for.update((name, preset) for name in files or [])
            continue
        for name in files:
            made[name] = preset
    return Rebuilt(presets, info, out, failed, made, failed_for, "")


def clean_root(info, presets, work):
    """(directory, problem): the clean root of what INFO records and PRESETS need, which
    root.sh makes or finds in its cache, saying what it lacks; the packages two builds record at
    other versions are named."""
    status, needed, err = work.run([str(ROOT_SH), "needs"] + presets, env=work.build_env)
    if status != 0:
        return "", f"root.sh knows no packages for its builds: {_last_lines(err, 2)}"
    listing = buildinfo.root_list(info, needed.decode().split())
    for words in listing.conflicts:
        print(f"verify: {names.shown(words)}", file=sys.stderr)
    if listing.suites:
        return "", (f"its builds ran on more than one Debian suite "
                    f"({', '.join(listing.suites)}), and a root is of one")
    packages = work.path / "root-packages"
    packages.write_text("".join(line + "\n" for line in listing.lines))
    print(f"rebuilding in a clean root of {len(listing.lines)} packages (made with mmdebstrap, "
          f"or found in the cache)", file=sys.stderr, flush=True)
    command = [str(ROOT_SH), "make", str(packages), listing.suite or ""]
    if listing.debs:
        # Each of its .debs checked against the record before use, from the snapshot archive of
        # the recorded time where the sources no longer have it.
        debs = work.path / "root-debs"
        debs.write_text("".join(line + "\n" for line in listing.debs))
        command += [str(debs), listing.snapshot or ""]
    status, printed, err = work.run(command, env=work.build_env)
    for line in err.decode("utf-8", "replace").splitlines():
        if line.startswith("root: "):
            print(names.shown(line), file=sys.stderr)
    lines = printed.decode("utf-8", "replace").strip().splitlines()
    if status != 0 or not lines:
        return "", f"no clean root could be made: {_last_lines(err, 2)}"
    return lines[-1], ""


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
    # The words come from the log's end alone, as a list of a build's every line, which the
    # build writes as it likes, could take many times its size.
    return f"could not rebuild {preset}: {_log_words(text[-LOG_WORDS:])} (log kept at {kept})"


# The end of a failed build's log that its words are taken from.
LOG_WORDS = 64 * 1024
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


def stage_comparison(taken, verdicts, rebuilt, here, work, trusted_ca):
    """Each file a build made against the release's: byte for byte; a signed .rpm but for its
    signature header; the .zip once the published circle.exe's signature is on the rebuilt one."""
    for name in verdicts.holding():
        preset = rebuilt.made.get(name)
        if preset is None:
            continue
        ours = rebuilt.out / preset / name
        difference = _difference(taken.files[name].path, ours, name, work, trusted_ca)
        recorded = _as_recorded(rebuilt.info, preset, name, ours)
        if difference is None:
            if recorded is False:
                verdicts.note(name, f"reproduced, but its buildinfo records another sha256 of "
                                    f"it than its rebuild's ({preset})")
            continue
        where = (f"{preset}, in a clean root of the packages its build recorded" if not here else
                 f"{preset}; {_other_tools(rebuilt.info, preset, work)}")
        # Whether the build made what the rebuild did tells a file changed since it was built
        # from a build that differs.
        since = {None: "", True: "; the rebuild is the file its build recorded, so it was "
                                 "changed since", False: ""}[recorded]
        verdicts.note(name, f"differs from its rebuild ({difference + '; ' if difference else ''}"
                            f"{where}){since}")


def _as_recorded(info, preset, name, ours):
    """True if the rebuilt OURS is the file, unsigned, that the build PRESET recorded NAME's
    sha256 and size of, False if not, None where it recorded none."""
    recorded = next((build.checksums.get(name) for build in info.builds
                     if build.preset == preset), None)
    if recorded is None:
        return None
    digest, size = hashlib.sha256(), 0
    try:
        descriptor = os.open(ours, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        with os.fdopen(descriptor, "rb") as opened:
            # A piece at a time, as the comparison reads it: a rebuild is never held whole.
            while chunk := opened.read(1024 * 1024):
                digest.update(chunk)
                size += len(chunk)
    except OSError:
        return False
    return (digest.hexdigest(), size) == recorded


def _difference(published, ours, name, work, trusted_ca):
    """None if the rebuilt OURS is the published file; else words, maybe empty, of what differs.
    Both are compared a piece at a time, never held whole."""
    try:
        if name.endswith(".rpm"):
            return _rpm_difference(published, ours)
        if name.endswith(".zip"):
            return _zip_difference(published, ours, work, trusted_ca)
        return None if archives.same_file(published, ours) else ""
    except OSError as error:
        return f"the rebuilt file cannot be read: {error.strerror}"


def _rpm_difference(published, ours):
    """None if the .rpm files are the same but for their signature headers, which signing alone
    changes: their leads, which signing leaves as they were and no signature covers, their main
    headers and payloads."""
    from . import rpmsig  # pylint: disable=import-outside-toplevel
    try:
        # The published one's signature stage read already; a fault is the rebuilt one's.
        starts = [rpmsig.main_header_start(path) for path in (published, ours)]
    except rpmsig.RpmError as error:
        return f"the rebuilt file is not a readable .rpm: {names.shown(str(error))}"
    with open(published, "rb") as one, open(ours, "rb") as other:
        if one.read(rpmsig.LEAD_SIZE) != other.read(rpmsig.LEAD_SIZE):
            return ""
    return None if archives.same_file(published, ours, *starts) else ""


def _zip_difference(published, rebuilt, work, trusted_ca):
    """The rebuilt .zip, its .exe given the published one's signature and put back as sign.sh
    puts it, against the published one."""
    scratch = work.path / "zip"
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()
    ours = scratch / "rebuilt.zip"
    shutil.copyfile(rebuilt, ours, follow_symlinks=False)
    try:
        entries = exezip.exe_entries(published)
        theirs_entries = set(exezip.exe_entries(ours))
        for number, entry in enumerate(entries):
            if entry not in theirs_entries:
                continue
            signed, unsigned = scratch / f"{number}.signed.exe", scratch / f"{number}.exe"
            exezip.extract_entry(published, entry, signed)
            exezip.extract_entry(ours, entry, unsigned)
            signature, attached = scratch / f"{number}.sig", scratch / f"{number}.attached.exe"
            status, _, _ = work.run(["osslsigncode", "extract-signature", "-in", str(signed),
                                     "-out", str(signature)])
            if status == 0:
                status, _, _ = work.run(["osslsigncode", "attach-signature", "-CAfile",
                                         str(trusted_ca), "-sigin", str(signature), "-in",
                                         str(unsigned), "-out", str(attached)])
            if status != 0:
                return (f"the published {names.shown(entry.rsplit('/', 1)[-1])}'s signature "
                        f"does not fit the rebuilt one")
            exezip.put_exe(ours, attached, entry=entry)
    except exezip.ExeZipError as error:
        return str(error)
    if archives.same_file(published, ours):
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

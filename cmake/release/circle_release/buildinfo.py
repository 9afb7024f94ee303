"""The release's circle-VERSION.buildinfo, deb822 as deb-buildinfo(5) is: a paragraph of the
release (Format, Source, Version, Maintainer, and its clean root's fields where every build ran in
it), then one of each build (a package preset): the Debian suite and architecture it ran on, the
tools it recorded, its clean root's every package, the commands it ran and the sha256 of each file
it made. Read by deb822's rules, strictly: a field named twice in a paragraph is refused, as
debrebuild refuses it."""

import dataclasses
import re

from . import names

# A preset's name, as CMakePresets.json gives them: nothing a shell or a path would read.
_PRESET = re.compile(r"[a-z0-9][a-z0-9-]*", re.ASCII)
# A Debian package (with an architecture, maybe) and its version, as "NAME (= VERSION)".
_PACKAGE = re.compile(r"([a-z0-9][a-z0-9+.-]*(?::[a-z0-9-]+)?) \(= ([0-9A-Za-z.+~:-]+)\)",
                      re.ASCII)
_WORD = re.compile(r"[a-z0-9][a-z0-9.-]*", re.ASCII)
# A buildinfo is some tens of KiB, its clean root's packages the most of it: one larger than this
# is read no further.
LIMIT = 1024 * 1024
# A release has some ten builds, each a sandbox that root.sh starts at once.
MAX_BUILDS = 64
_WORDS = re.compile(r"[a-z0-9][a-z0-9.-]*( [a-z0-9][a-z0-9.-]*)*", re.ASCII)
# deb822(5)'s field name: printable US-ASCII but colon, not beginning with '#' or '-'.
_FIELD = re.compile(r"[!-\"$-,.-9;-~][!-9;-~]*", re.ASCII)
_CHECKSUM = re.compile(r"([0-9a-f]{64}) ([0-9]{1,15}) (\S+)", re.ASCII)
_CONTROL = re.compile(r"[\x00-\x08\x0a-\x1f\x7f]")
# What a line holds none of: a control character but tab, or a character python3-debian ends a
# line at (a text file's CR; str.splitlines' NEL and separators), where this reader would not.
_NOT_IN_LINE = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f\u2028\u2029]")
# The white space trimmed around a value: space and tab alone, as Dpkg::Control keeps any other
# (where python3-debian would trim a Unicode one too).
_BLANK = " \t"

# The fields of each paragraph, as the file spells them (deb822 reads them in any case).
_RELEASE = ("Format", "Source", "Version", "Maintainer")
_ROOT = ("Installed-Build-Depends", "Root-Architectures", "Root-Variant", "Root-Sources",
         "Root-Snapshot", "Root-Checksums-Sha256")
# A .deb as apt names the file it downloads: NAME_VERSION_ARCHITECTURE.deb, an epoch's colon
# written %3a.
_DEB = re.compile(r"([a-z0-9][a-z0-9+.-]*)_((?:[0-9A-Za-z.+~-]|%3a)+)_([a-z0-9-]+)\.deb",
                  re.ASCII)
# The archive's time, as apt's snapshot IDs write it.
_SNAPSHOT = re.compile(r"[0-9]{8}T[0-9]{6}Z", re.ASCII)
_BUILD = ("Build", "Architecture", "Build-Architecture", "Suite", "Source-Path", "Build-Path",
          "Environment", "Tools", "Unpackaged-Tools", "Build-Commands", "Checksums-Sha256")


class BuildinfoError(ValueError):
    """Why a buildinfo is refused, in words for the user."""


@dataclasses.dataclass
class Build:  # pylint: disable=too-many-instance-attributes
    preset: str
    suite: str | None = None
    architecture: str | None = None  # the build machine's (Build-Architecture)
    tools: list = dataclasses.field(default_factory=list)  # (package, version)
    root: list = dataclasses.field(default_factory=list)  # (package, version)
    debs: dict = dataclasses.field(default_factory=dict)  # the root's .deb -> (sha256, size)
    snapshot: str | None = None  # the archive's time when its root was made
    commands: list = dataclasses.field(default_factory=list)  # bash lines, as the build ran them
    checksums: dict = dataclasses.field(default_factory=dict)  # name -> (sha256, size)


@dataclasses.dataclass
class Buildinfo:
    source: str | None  # the source release's file name
    maintainer: str
    builds: list  # of Build, in the file's order


def paragraphs(text):
    """TEXT's deb822 paragraphs, each a list of (line number, field as written, value): a
    value's continuation lines follow its first line, each after a newline, without the space or
    tab that begins it; refused with words where a line is no field, a continuation or a blank
    line between paragraphs, or a paragraph names a field twice (in any case)."""
    found, current, seen = [], None, set()
    for number, line in enumerate(text.split("\n"), start=1):
        if _NOT_IN_LINE.search(line):
            raise BuildinfoError(f"line {number} holds a control character or a line separator, "
                                 f"which deb822 readers may read otherwise")
        if line == "":
            current = None
            continue
        if line[0] in " \t":
            if line.strip(_BLANK) == "":
                raise BuildinfoError(f"line {number} holds only white space, which deb822 "
                                     f"tools read otherwise")
            if current is None:
                raise BuildinfoError(f"line {number} continues no field")
            # Kept as pieces joined once at the end: a new string for each line would copy a
            # long field's every line again and again.
            current[-1][2].append(_trimmed(line[1:], number))
            continue
        key, sep, value = line.partition(":")
        if not sep or not _FIELD.fullmatch(key):
            raise BuildinfoError(f"line {number} is no 'Field: value' line")
        if current is None:
            current, seen = [], set()
            found.append(current)
        if key.lower() in seen:
            raise BuildinfoError(f"line {number} names the field {key} again in its paragraph")
        seen.add(key.lower())
        current.append((number, key, [_trimmed(value, number)]))
    return [[(number, key, "\n".join(pieces)) for number, key, pieces in paragraph]
            for paragraph in found]


def _trimmed(value, number):
    """VALUE, line NUMBER's, without the space and tab around it; refused where other white
    space is left there, which python3-debian trims and Dpkg::Control keeps."""
    value = value.strip(_BLANK)
    if value != value.strip():
        raise BuildinfoError(f"line {number} begins or ends with white space that deb822 readers "
                             f"trim otherwise")
    return value


def parse(text):
    """TEXT, the buildinfo's contents, as a Buildinfo; refused with words where it is no deb822,
    a field is none a buildinfo holds or not of its form, a build is named twice, more than
    MAX_BUILDS are recorded, or no maintainer is given."""
    found = paragraphs(text)
    if not found:
        raise BuildinfoError("it names no maintainer")
    if any(key.lower() == "build" for _, key, _ in found[0]):
        raise BuildinfoError("it records a build in the release's paragraph, as no buildinfo of "
                             "this form does")
    release = _fields(found[0], _RELEASE + _ROOT, "the release's")
    number, maintainer = release.get("maintainer", (None, None))
    if maintainer is None:
        raise BuildinfoError("it names no maintainer")
    if _CONTROL.search(maintainer):
        raise BuildinfoError(f"line {number}: its maintainer holds a control character")
    number, form = release.get("format", (1, None))
    if form != "1.0":
        raise BuildinfoError(f"line {number}: it is of no format this verify reads "
                             f"({names.shown(str(form))[:80]})")
    source = None
    if "source" in release and "version" in release:
        source = f"{release['source'][1]}-{release['version'][1]}.tar.gz"
    shared = _root(release)
    shared_debs = _root_debs(release)
    if len(found) - 1 > MAX_BUILDS:
        raise BuildinfoError(f"it records more than {MAX_BUILDS} builds, more than a release has")
    builds = []
    for paragraph in found[1:]:
        number, key, value = paragraph[0]
        if key.lower() != "build":
            raise BuildinfoError(f"line {number}: a paragraph begins with {key}, not Build")
        if not _PRESET.fullmatch(value):
            raise BuildinfoError(f"line {number} names a build '{names.shown(value[:80])}'")
        if any(build.preset == value for build in builds):
            raise BuildinfoError(f"it records the build {value} twice")
        fields = _fields(paragraph, _BUILD + _ROOT, f"the build {value}'s")
        build = Build(value)
        for name, attribute in (("suite", "suite"), ("build-architecture", "architecture")):
            if name in fields:
                number, word = fields[name]
                if not _WORD.fullmatch(word):
                    raise BuildinfoError(f"line {number}: {name.title()} "
                                         f"'{names.shown(word[:80])}'")
                setattr(build, attribute, word)
        build.tools = _packages(fields.get("tools"))
        build.root = _root(fields) or shared
        own = _root_debs(fields)
        if "installed-build-depends" in fields:
            build.snapshot, build.debs = own
        elif own != (None, {}):
            raise BuildinfoError(f"the build {value} records its root's .debs or time, but not "
                                 f"its packages")
        else:
            build.snapshot, build.debs = shared_debs
        build.commands = _lines(fields.get("build-commands"))
        build.checksums = _checksums(fields.get("checksums-sha256"))
        builds.append(build)
    if not builds:
        raise BuildinfoError("it records no build")
    return Buildinfo(source, maintainer, builds)


def _fields(paragraph, known, whose):
    """PARAGRAPH's fields by their lower-case names, as (line number, value); refused where one
    is none of KNOWN."""
    fields = {}
    lowered = {name.lower() for name in known}
    for number, key, value in paragraph:
        if key.lower() not in lowered:
            raise BuildinfoError(f"line {number}: {key} is no field of {whose} paragraph")
        fields[key.lower()] = (number, value)
    return fields


def _root(fields):
    """The clean root's packages FIELDS record, and checks its other fields' form."""
    for name, form in (("root-architectures", _WORDS), ("root-variant", _WORD)):
        if name in fields:
            number, words = fields[name]
            if not form.fullmatch(words):
                raise BuildinfoError(f"line {number}: {name.title()} '{names.shown(words[:80])}'")
    _lines(fields.get("root-sources"))
    return _packages(fields.get("installed-build-depends"))


def _root_debs(fields):
    """The archive's time and the root's .debs (file -> (sha256, size)) FIELDS record."""
    snapshot = None
    if "root-snapshot" in fields:
        number, snapshot = fields["root-snapshot"]
        if not _SNAPSHOT.fullmatch(snapshot):
            raise BuildinfoError(f"line {number}: Root-Snapshot '{names.shown(snapshot[:80])}'")
    debs = _checksums(fields.get("root-checksums-sha256"), _DEB)
    return snapshot, debs


def deb_parts(file):
    """A root's .deb FILE, as Root-Checksums-Sha256 names it, as (name, version, architecture)."""
    name, version, architecture = _DEB.fullmatch(file).groups()
    return name, version.replace("%3a", ":"), architecture


def _lines(field):
    """A multi-line field's lines after its first (empty) one, none of them empty."""
    if field is None:
        return []
    number, value = field
    first, *lines = value.split("\n")
    if first or not lines:
        raise BuildinfoError(f"line {number}: the field's lines are to begin on the next line")
    for offset, line in enumerate(lines, start=1):
        if not line:
            raise BuildinfoError(f"line {number + offset} is empty")
    return lines


def _packages(field):
    """A field's "NAME (= VERSION)" entries, comma-separated, as (name, version)."""
    if field is None:
        return []
    number, value = field
    found = []
    for entry in value.split(","):
        entry = " ".join(re.split(r"[ \t\n]+", entry.strip(_BLANK + "\n")))
        match = _PACKAGE.fullmatch(entry)
        if match is None:
            raise BuildinfoError(f"line {number}: no package and version: "
                                 f"{names.shown(entry[:80])}")
        found.append((match.group(1), match.group(2)))
    return found


def _checksums(field, form=None):
    """Checksums-Sha256's " SHA256 SIZE NAME" lines, as NAME -> (sha256, size); each NAME a plain
    file name, or of FORM."""
    found = {}
    lines = _lines(field)
    for offset, line in enumerate(lines, start=1):
        match = _CHECKSUM.fullmatch(line.strip(_BLANK))
        if match is None or not (form.fullmatch(match.group(3)) if form else
                                 names.is_plain(match.group(3))):
            raise BuildinfoError(f"line {field[0] + offset} is no 'SHA256 SIZE NAME' line")
        if match.group(3) in found:
            raise BuildinfoError(f"line {field[0] + offset} gives {match.group(3)} again")
        found[match.group(3)] = (match.group(1), int(match.group(2)))
    return found


@dataclasses.dataclass
class RootList:
    lines: list  # "NAME VERSION [soft]" or "NAME", sorted, for root.sh make
    debs: list  # "SHA256 SIZE FILE" of each of the root's .debs, where every build records them
    snapshot: str | None  # the latest archive time a build's root was made at
    conflicts: list  # words, one for each package two builds record at other versions
    suite: str | None
    suites: list  # every suite the builds recorded, where more than one


def root_list(info, needed):
    """The packages of the clean root that rebuilds INFO's builds: each build's every root
    package where it recorded them, else its tools at their versions (soft: the sources may have
    let one go) and NEEDED, root.sh's names of what the presets need."""
    chosen = {}  # package -> (version, soft, preset)
    conflicts = {}
    for build in info.builds:
        entries = [(name, version, False) for name, version in build.root] or \
            [(name, version, True) for name, version in build.tools]
        for name, version, soft in entries:
            if name not in chosen:
                chosen[name] = (version, soft, build.preset)
                continue
            kept, kept_soft, kept_by = chosen[name]
            if kept == version:
                if kept_soft and not soft:
                    chosen[name] = (version, soft, build.preset)
                continue
            conflicts.setdefault(name, {kept: [kept_by]}).setdefault(version, []).append(
                build.preset)
            # A root holds one version: one a build recorded its whole root with wins.
            if kept_soft and not soft:
                chosen[name] = (version, soft, build.preset)
    # dpkg names a Multi-Arch: same package of the build's own architecture with it, where root.sh
    # needs it unqualified: one package, listed once.
    native = {build.architecture for build in info.builds if build.architecture}
    needed = [name for name in needed
              if not any(f"{name}:{architecture}" in chosen for architecture in native)]
    lines = []
    for name in sorted(set(chosen) | set(needed)):
        if name in chosen:
            version, soft, _ = chosen[name]
            lines.append(f"{name} {version}" + (" soft" if soft else ""))
        else:
            lines.append(name)
    words = []
    for name in sorted(conflicts):
        versions = ", ".join(f"{version} ({' '.join(presets)})"
                             for version, presets in conflicts[name].items())
        words.append(f"the builds record {name} at other versions: {versions}; the root has "
                     f"{chosen[name][0]}")
    debs = {}
    recorded = [build for build in info.builds if build.root]
    unchecked = [build.preset for build in recorded if not build.debs]
    if unchecked and len(unchecked) < len(recorded):
        words.append(f"the builds {' '.join(unchecked)} record no .debs of their root: none of "
                     f"the root's .debs is checked")
    if recorded and not unchecked:
        for build in recorded:
            for name, (sha256, size) in build.debs.items():
                if debs.setdefault(name, (sha256, size)) != (sha256, size):
                    words.append(f"the builds record {name} with other checksums; the root has "
                                 f"the first")
    snapshots = sorted(build.snapshot for build in recorded if build.snapshot)
    suites = sorted({build.suite for build in info.builds if build.suite})
    debs = [f"{sha256} {size} {name}" for name, (sha256, size) in sorted(debs.items())]
    return RootList(lines, debs, snapshots[-1] if snapshots else None, words,
                    suites[0] if len(suites) == 1 else None,
                    suites if len(suites) > 1 else [])

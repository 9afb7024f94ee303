"""The release's circle-VERSION.buildinfo: who built it, and for each build (a package preset)
the Debian suite and architecture it ran on, the tools it recorded (Tool:) and, for a build in a
clean root, that root's every package (Root:)."""

import dataclasses
import re

# A preset's name, as CMakePresets.json gives them: nothing a shell or a path would read.
_PRESET = re.compile(r"[a-z0-9][a-z0-9-]*", re.ASCII)
# A Debian package (with an architecture, maybe) and its version.
_PACKAGE = re.compile(r"([a-z0-9][a-z0-9+.-]*(?::[a-z0-9-]+)?) ([0-9A-Za-z.+~:-]+)", re.ASCII)
_WORD = re.compile(r"[a-z0-9][a-z0-9.-]*", re.ASCII)


class BuildinfoError(ValueError):
    """Why a buildinfo is refused, in words for the user."""


@dataclasses.dataclass
class Build:
    preset: str
    suite: str | None = None
    architecture: str | None = None
    tools: list = dataclasses.field(default_factory=list)  # (package, version)
    root: list = dataclasses.field(default_factory=list)  # (package, version)


@dataclasses.dataclass
class Buildinfo:
    source: str | None
    maintainer: str
    builds: list  # of Build, in the file's order


def parse(text):
    """TEXT, the buildinfo's contents, as a Buildinfo; refused with words where a line is none of
    its kinds, a build is named twice, or no maintainer is given."""
    source = None
    maintainer = None
    builds = []
    current = None
    for number, line in enumerate(text.split("\n"), start=1):
        if not line:
            continue
        key, sep, value = line.partition(": ")
        if not sep:
            raise BuildinfoError(f"line {number} is no 'Key: value' line")
        if key == "Source" and source is None and not builds:
            source = value
        elif key == "Maintainer" and maintainer is None and not builds:
            if any(ord(char) < 0x20 or ord(char) == 0x7F for char in value):
                raise BuildinfoError(f"line {number}: its maintainer holds a control character")
            maintainer = value
        elif key == "Build":
            if not _PRESET.fullmatch(value):
                raise BuildinfoError(f"line {number} names a build '{value[:80]}'")
            if any(build.preset == value for build in builds):
                raise BuildinfoError(f"it records the build {value} twice")
            current = Build(value)
            builds.append(current)
        elif current is None:
            raise BuildinfoError(f"line {number} ({key}) comes before any Build: line")
        elif key in ("Suite", "Architecture"):
            if not _WORD.fullmatch(value):
                raise BuildinfoError(f"line {number}: {key} '{value[:80]}'")
            setattr(current, key.lower(), value)
        elif key == "Tool":
            # A tool no package owns is recorded in words, within parentheses: nothing to install.
            if value.startswith("("):
                continue
            current.tools.append(_package(value, number))
        elif key == "Root":
            current.root.append(_package(value, number))
        else:
            raise BuildinfoError(f"line {number} is no line a buildinfo holds: {key}")
    if maintainer is None:
        raise BuildinfoError("it names no maintainer")
    if not builds:
        raise BuildinfoError("it records no build")
    return Buildinfo(source, maintainer, builds)


def _package(value, number):
    match = _PACKAGE.fullmatch(value)
    if match is None:
        raise BuildinfoError(f"line {number} is no package and version: {value[:80]}")
    return match.group(1), match.group(2)


@dataclasses.dataclass
class RootList:
    lines: list  # "NAME VERSION [soft]" or "NAME", sorted, for root.sh make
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
    suites = sorted({build.suite for build in info.builds if build.suite})
    return RootList(lines, words, suites[0] if len(suites) == 1 else None,
                    suites if len(suites) > 1 else [])
